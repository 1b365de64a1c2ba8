/*
 * Holds what every command is made with (the web view, the host and the command's settings
 * section) and sends its answers to the page. Each answer first passes the host's deliverToPage
 * check, then goes through the host's answer queue when one exists, or straight into the web view
 * otherwise. Also checks callback names and keeps the registry that maps class names to command
 * factories.
 */
#include "webapp/web_app_command.h"

#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "webapp/web_app_delegate.h"
#include "webapp/web_app_view_controller.h"

namespace webapp {
namespace {

// ASCII letters, underscore and dollar only. Digits are left out because an identifier cannot
// begin with one.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

}  // namespace

WebAppCommand::WebAppCommand(platform::WebView& webView, WebAppDelegate& gapDelegate,
                             platform::Value settings)
    : webView_(webView), delegate_(gapDelegate), settings_(std::move(settings)) {}

void WebAppCommand::writeJavascript(const std::string& script) {
  // Samples, picks and changes that arrive once the view shows an outside page are not
  // that page's.
  if (!delegate_.deliverToPage("a command's answer")) return;
  // Not waited for: nobody reads the result, and the page may be busy.
  if (AnswerQueue* answers = delegate_.answers()) {
    answers->write(script);
  } else {
    webView_.evaluateJavaScript(script);
  }
}

void WebAppCommand::writeJavascript(
    AnswerQueue::Pieces pieces,
    std::function<void(const std::string& start, std::size_t size)> made) {
  if (!delegate_.deliverToPage("a command's answer")) return;
  if (AnswerQueue* answers = delegate_.answers()) {
    answers->write(std::move(pieces), std::move(made));
    return;
  }
  std::string script;
  // Without a queue, pieces is called again and again with the growing script and kPartBytes until
  // it returns false. The whole script is then built in memory and evaluated at once.
  while (pieces(script, AnswerQueue::kPartBytes)) {
  }
  // made gets the first kShownBytes of the script and its full size, the same report the queue
  // gives.
  if (made) made(script.substr(0, AnswerQueue::kShownBytes), script.size());
  webView_.evaluateJavaScript(script);
}

std::string WebAppCommand::answerSummary(std::string_view script) {
  return answerSummary(script, script.size());
}

std::string WebAppCommand::answerSummary(std::string_view start, std::size_t size) {
  constexpr std::size_t kShown = 120;
  return platform::logExcerpt(start, kShown, size);
}

platform::ApplicationDelegate* WebAppCommand::appDelegate() {
  return platform::Application::sharedApplication().delegate();
}

platform::ViewController* WebAppCommand::appViewController() const {
  if (platform::Window* window = platform::Application::sharedApplication().keyWindow()) {
    if (platform::ViewController* root = window->rootViewController()) return root;
  }
  return delegate_.viewController().get();
}

// Traces: "a.b" and "a1" pass; "1a" fails at its first character; ".a" and "a..b" fail at a dot
// found at a name start; "a." and "" end at a name start and so return false.
bool WebAppCommand::isFunctionName(std::string_view name) {
  bool atStart = true;
  for (char c : name) {
    if (c == '.' && !atStart) {
      atStart = true;
    } else if (isNameStart(c) || (!atStart && c >= '0' && c <= '9')) {
      atStart = false;
    } else {
      return false;
    }
  }
  return !atStart;
}

void CommandRegistry::add(std::string className, Factory factory) {
  factories_.insert_or_assign(std::move(className), std::move(factory));
}

std::unique_ptr<WebAppCommand> CommandRegistry::make(std::string_view className,
                                                     platform::WebView& webView,
                                                     WebAppDelegate& gapDelegate,
                                                     platform::Value settings) const {
  // The comparator allows lookup by string_view. An unknown name returns null without calling any
  // factory.
  auto it = factories_.find(className);
  if (it == factories_.end()) return nullptr;
  return it->second(webView, gapDelegate, std::move(settings));
}

}  // namespace webapp
