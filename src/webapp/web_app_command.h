// webapp::WebAppCommand: the base of every native command that a web app's page calls
// through a "gap" URL, and webapp::CommandRegistry, which makes command objects by class
// name.
//
// A command class offers methods of the form `<method>:withDict:`: each takes the
// arguments and the options of one "gap" URL, returns nothing and answers the page, if at
// all, by writing JavaScript into it (writeJavascript). C++ cannot look methods up by
// name, so each class lists its own in a table and answers perform() from it:
//
//   class Beep : public WebAppCommand {
//    public:
//     using WebAppCommand::WebAppCommand;
//     bool perform(std::string_view selector, const CommandArguments& arguments,
//                  const CommandOptions& options) override {
//       static constexpr Method<Beep> kMethods[] = {{"ring:withDict:", &Beep::ring}};
//       return performFrom(*this, kMethods, selector, arguments, options);
//     }
//     void ring(const CommandArguments& arguments, const CommandOptions& options);
//   };
//
// and the class becomes reachable from pages by adding it to a registry under the name
// the pages use (registry.add<Beep>("Beep"); the app's commands are added in
// standard_commands.cpp).
//
// Ownership: the host (WebAppDelegate) owns its command objects, one per class name,
// made on first use and kept for the host's life; it also owns the web view they answer
// into, which therefore outlives them.
// Thread safety: main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "webapp/answer_queue.h"
#include "webapp/invoked_url_command.h"

namespace platform {
class ApplicationDelegate;
class ViewController;
class WebView;
}  // namespace platform

namespace webapp {

class WebAppDelegate;

class WebAppCommand {
 public:
  // initWithWebView:gapDelegate:settings: (`settings` null: initWithWebView:gapDelegate:).
  WebAppCommand(platform::WebView& webView, WebAppDelegate& gapDelegate,
                platform::Value settings = {});
  virtual ~WebAppCommand() = default;
  WebAppCommand(const WebAppCommand&) = delete;
  WebAppCommand& operator=(const WebAppCommand&) = delete;

  // Runs the method named by `selector` ("method:withDict:"); false when the class has
  // no such method (nothing ran).
  virtual bool perform(std::string_view selector, const CommandArguments& arguments,
                       const CommandOptions& options) = 0;

  // Evaluates `script` in the page, when that is the web app's own (see
  // WebAppDelegate::deliverToPage); otherwise drops it with a log line. Not waited for:
  // scripts run in the page in the order written.
  void writeJavascript(const std::string& script);
  // The same for a script made piece by piece (see AnswerQueue::write), which may be
  // long: it is made and handed over in steps, after what was written before it.
  void writeJavascript(AnswerQueue::Pieces pieces,
                       std::function<void(const std::string& start, std::size_t size)> made);
  // What a log line says of an answer `script`: its start, and its size when it is
  // longer (an answer may carry a whole address book).
  static std::string answerSummary(std::string_view script);
  // The same of an answer of `size` bytes that starts with `start`.
  static std::string answerSummary(std::string_view start, std::size_t size);
  // The application's delegate.
  static platform::ApplicationDelegate* appDelegate();
  // The screen that commands present their modal screens from: the root screen of the
  // app's key window (the tab bar controller), or, without one, the host's own screen.
  platform::ViewController* appViewController() const;
  // Frees what the command keeps for later; nothing in the base class.
  virtual void clearCaches() {}

  // True for a name a page may have a function answered by: identifiers joined by ".".
  // A callback name becomes code in the page, so the commands take nothing else.
  static bool isFunctionName(std::string_view name);

  platform::WebView& webView() const { return webView_; }
  WebAppDelegate& delegate() const { return delegate_; }
  // The command's own section of WebApp.plist; null when it has none.
  const platform::Value& settings() const { return settings_; }

 protected:
  template <class Command>
  struct Method {
    std::string_view selector;
    void (Command::*function)(const CommandArguments&, const CommandOptions&);
  };

  template <class Command, std::size_t N>
  static bool performFrom(Command& command, const Method<Command> (&methods)[N],
                          std::string_view selector, const CommandArguments& arguments,
                          const CommandOptions& options) {
    for (const auto& method : methods) {
      if (method.selector != selector) continue;
      (command.*method.function)(arguments, options);
      return true;
    }
    return false;
  }

 private:
  platform::WebView& webView_;
  WebAppDelegate& delegate_;
  platform::Value settings_;
};

class CommandRegistry {
 public:
  using Factory = std::function<std::unique_ptr<WebAppCommand>(
      platform::WebView& webView, WebAppDelegate& gapDelegate, platform::Value settings)>;

  // Every command class of the app (File, DebugConsole, Camera, ...).
  static const CommandRegistry& standard();

  // Makes `className` reachable from pages; a later add under the same name replaces it.
  void add(std::string className, Factory factory);
  template <class Command>
  void add(std::string className) {
    add(std::move(className),
        [](platform::WebView& webView, WebAppDelegate& gapDelegate,
           platform::Value settings) -> std::unique_ptr<WebAppCommand> {
          return std::make_unique<Command>(webView, gapDelegate, std::move(settings));
        });
  }

  // A new command object of the class; null for a name no class has.
  [[nodiscard]] std::unique_ptr<WebAppCommand> make(std::string_view className,
                                                    platform::WebView& webView,
                                                    WebAppDelegate& gapDelegate,
                                                    platform::Value settings) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace webapp
