// A fixture for command tests: a fresh app home, a bundle whose web app's page records
// every call the commands make into it, a started host showing that page in the real
// engine, and a key window with a root screen for the commands' modal screens.
//
// Thread safety: main thread (the test's).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/run_loop.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "webapp/web_app_delegate.h"

namespace webapp {

// The page records every call the commands make into it, with its arguments as JSON.
inline constexpr const char* kWebAppPage = R"(<html><head><title>Devices</title><script>
var WebApp = {queue: {ready: false}};
var calls = [];
function record(name) {
  return function() {
    var args = Array.prototype.slice.call(arguments).map(function(a) { return JSON.stringify(a); });
    calls.push(name + '(' + args.join(',') + ')');
  };
}
// navigator.geolocation is the engine's own: the page puts its stand-ins over it.
function stand(name, object) {
  Object.defineProperty(navigator, name, {value: object, configurable: true});
}
stand('accelerometer', {_onAccelUpdate: record('accel')});
stand('geolocation', {setLocation: record('location'), setError: record('locationError')});
stand('compass', {setHeading: record('heading'), setError: record('compassError')});
stand('network', {updateReachability: record('reachability')});
var uicontrols = {tabBarItemSelected: record('selected')};
var page = {reach: record('pageReach'), done: record('done'), failed: record('failed')};
</script></head><body></body></html>)";

class WebAppPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display (Xvfb)";
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(dir.path() / "home"));
    testsupport::writeFile(dir.path() / "bundle/webapp_www/Demo/index.html", page());
    writeBundleFiles(dir.path() / "bundle");
    testsupport::writeFile(dir.path() / "bundle/WebApp.plist", webAppPlist());
    platform::Bundle::setMain(dir.path() / "bundle");
    host.setModuleName("Demo");
    host.applicationDidFinishLaunching(platform::Application::sharedApplication());
    ASSERT_TRUE(testsupport::waitFor([&] { return host.imageView()->isHidden(); }));
    root.view();
    window.setRootViewController(&root);
    window.makeKeyAndVisible();
  }
  void TearDown() override {
    window.setRootViewController(nullptr);
    platform::Bundle::setMain(dir.path() / "none");
  }
  // The web app's index.html: by default the page that records calls as JSON.
  virtual std::string page() const { return kWebAppPage; }
  // Further files of the fixture bundle.
  virtual void writeBundleFiles(const std::filesystem::path& bundle) { (void)bundle; }
  virtual std::string webAppPlist() const {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)";
  }

  // Runs the command as a page's navigation does; returns the calls it made into the
  // page (cleared for the next one).
  std::string call(const std::string& url) {
    (void)host.execute(InvokedUrlCommand::newFromUrl(url));
    return takeCalls();
  }
  std::string takeCalls() {
    return host.webView()->stringByEvaluatingJavaScriptFromString(
        "var text = calls.join('\\n'); calls = []; text");
  }
  // The page itself navigates to `url`; waits until `ran` holds (by default: until the
  // page has received an answer), then returns the answers.
  std::string pageNavigates(const std::string& url, std::function<bool()> ran = {}) {
    (void)host.webView()->stringByEvaluatingJavaScriptFromString(
        "location.href = " + platform::javascriptStringLiteral(url));
    if (!ran) ran = [&] { return pageHasCalls(); };
    EXPECT_TRUE(testsupport::waitFor(ran)) << url;
    return takeCalls();
  }
  // Whether the page has received calls not taken yet (false while it does not answer).
  bool pageHasCalls() {
    return host.webView()->stringByEvaluatingJavaScriptFromString("calls.length ? 'yes' : 'no'") ==
           "yes";
  }
  // The page's answer to `script` once it gives one that is not empty (a page busy with a
  // long answer may miss an evaluation's time limit); "" when it never does.
  std::string pageAnswer(const std::string& script) {
    std::string answer;
    (void)testsupport::waitFor([&] {
      answer = host.webView()->stringByEvaluatingJavaScriptFromString(script);
      return !answer.empty();
    });
    return answer;
  }
  // The page's answer to `script` once `done` holds for it, asked again and again without
  // waiting (a question at a time, each answered later), so that the test holds the app's
  // loop no more than the app does; the last answer when kWaitTimeout passed first.
  std::string awaitPageAnswer(const std::string& script,
                              const std::function<bool(const std::string&)>& done) {
    struct Asking {
      bool asking = false;
      std::optional<std::string> answer;
    };
    auto state = std::make_shared<Asking>();  // an answer may come after the wait
    std::string last;
    (void)testsupport::waitFor([&] {
      if (state->answer) last = *std::exchange(state->answer, std::nullopt);
      if (done(last)) return true;
      if (!state->asking) {
        state->asking = true;
        host.webView()->evaluateJavaScript(script, [state](std::optional<std::string> answer) {
          state->asking = false;
          if (answer) state->answer = std::move(answer);
        });
      }
      return false;
    });
    return last;
  }
  template <class Command>
  Command& command(std::string_view name) {
    return *dynamic_cast<Command*>(host.getCommandInstance(name));
  }

  testsupport::TempDir dir;
  WebAppDelegate host;
  platform::ViewController root;
  platform::Window window;
};

}  // namespace webapp
