#include "web_app_tour.h"

#include <memory>
#include <optional>

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/web_view.h"
#include "webapp/web_app_view_controller.h"

namespace app {
namespace {

webapp::WebAppViewController* webAppOf(platform::ViewController* tab) {
  auto* navigation = dynamic_cast<platform::NavigationController*>(tab);
  if (!navigation || navigation->viewControllers().empty()) return nullptr;
  return dynamic_cast<webapp::WebAppViewController*>(navigation->viewControllers().front().get());
}

// Whether the page has come to rest, by its last answer: asked again, without waiting,
// each time the last question has been answered.
class RestWatch {
 public:
  explicit RestWatch(platform::WebView& view) : view_(view) {}

  bool atRest() {
    if (view_.isLoading()) return false;
    if (!state_->asking) {
      state_->asking = true;
      view_.evaluateJavaScript(
          "document.readyState == 'complete' && window.DeviceInfo !== undefined && "
          "(window.tourReady === undefined || window.tourReady === true)",
          // Shared: the answer may come after the watch is gone.
          [state = state_](std::optional<std::string> answer) {
            state->asking = false;
            state->atRest = answer == "true";
          });
    }
    return state_->atRest;
  }

 private:
  struct State {
    bool asking = false;
    bool atRest = false;
  };
  platform::WebView& view_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A line of the page's text as the dump prints it: cut to kWebAppTourLineBytes with its
// size said, and with every control character that a terminal would hide or act on (NUL
// above all, which would end the output there; the C1 controls) written as a visible escape.
std::string visibleLine(std::string_view line) {
  return platform::escapingControlCharacters(platform::logExcerpt(line, kWebAppTourLineBytes));
}

}  // namespace

std::vector<WebAppTourTab> tourWebAppTabs(platform::TabBarController& tabs,
                                          std::chrono::milliseconds perTab,
                                          const std::function<bool()>& interrupted) {
  std::vector<WebAppTourTab> tour;
  const auto controllers = tabs.viewControllers();
  for (std::size_t index = 0; index < controllers.size(); ++index) {
    if (interrupted && interrupted()) break;
    webapp::WebAppViewController* screen = webAppOf(controllers[index].get());
    if (!screen || !screen->webView()) continue;
    tabs.setSelectedIndex(static_cast<int>(index));
    platform::WebView& view = *screen->webView();
    WebAppTourTab tab;
    tab.tabIndex = static_cast<int>(index);
    tab.title = controllers[index]->tabBarItem().title();
    RestWatch rest(view);
    tab.cameToRest = platform::RunLoop::main().runUntil(
        [&] { return rest.atRest() || (interrupted && interrupted()); }, perTab);
    if (view.request()) {
      // Shown inside the bundle, where the web app's files are.
      tab.url = view.request()->url();
      const std::string bundle =
          platform::URL::fileURL(platform::Bundle::main().bundlePath()) + "/";
      if (tab.url.rfind(bundle, 0) == 0) tab.url = "<bundle>/" + tab.url.substr(bundle.size());
    }
    // Half a surrogate pair has no UTF-8 form: the page's text would end there.
    tab.text =
        pageAnswer(view, "document.body.innerText.replace(/[\\uD800-\\uDFFF]/gu, '\\uFFFD')");
    tour.push_back(std::move(tab));
  }
  if (!controllers.empty()) tabs.setSelectedIndex(0);
  return tour;
}

std::string pageAnswer(platform::WebView& view, const std::string& script) {
  // Shared: the answer may come after a wait that ran out.
  auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
  view.evaluateJavaScript(script, [answer](std::optional<std::string> result) {
    answer->emplace(std::move(result));
  });
  // The evaluation's own limit ends the wait; this one only guards against a hang.
  (void)platform::RunLoop::main().runUntil([&] { return answer->has_value(); },
                                           std::chrono::seconds(10));
  return answer->value_or(std::nullopt).value_or("");
}

std::string formatWebAppTour(const std::vector<WebAppTourTab>& tour) {
  std::string out;
  for (const WebAppTourTab& tab : tour) {
    // Counted from 1, as the feed tour counts its tabs.
    out += "web app tab " + std::to_string(tab.tabIndex + 1) + " \"" + tab.title + "\"" +
           (tab.cameToRest ? "" : " (did not come to rest)") + "\n";
    out += "  page: " + tab.url + "\n";
    std::size_t start = 0;
    while (start < tab.text.size()) {
      std::size_t end = tab.text.find('\n', start);
      if (end == std::string::npos) end = tab.text.size();
      if (end > start)
        out += "  | " + visibleLine(std::string_view(tab.text).substr(start, end - start)) + "\n";
      start = end + 1;
    }
  }
  return out;
}

}  // namespace app
