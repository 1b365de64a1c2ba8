// ContentAppDelegate: what the content screens ask of the application delegate.
//
// The application delegate lives with the executable, above every library, so the
// screens cannot name it. It implements this interface instead, and a screen finds it
// through the shared application's delegate. A screen works without it: the status bar
// then counts as shown and there is no in-app browser to push.
//
// Thread safety: main thread only.
#pragma once

#include <memory>

#include "platform/ui/application.h"

namespace screens {

class WebpageViewController;

class ContentAppDelegate {
 public:
  virtual ~ContentAppDelegate() = default;

  // YES when a full-screen ad has hidden the status bar; the ad slot sets it when an ad
  // goes full screen.
  virtual bool adDidHideStatusBar() const = 0;
  virtual void setAdDidHideStatusBar(bool hidden) = 0;
  // The app's one in-app browser; null before the tabs are built.
  virtual std::shared_ptr<WebpageViewController> webpageController() const = 0;

  // The shared application's delegate when it offers this interface, else null.
  static ContentAppDelegate* current() {
    return dynamic_cast<ContentAppDelegate*>(
        platform::Application::sharedApplication().delegate());
  }

  // Where a screen's navigation bar rests: under the status bar (y 20), or at the very
  // top when a full-screen ad has hidden the status bar.
  static float navigationBarY() {
    const ContentAppDelegate* app = current();
    return app && app->adDidHideStatusBar() ? 0 : 20;
  }
};

}  // namespace screens
