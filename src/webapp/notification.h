// webapp::Notification: native alerts, vibration, the status bar's network activity
// indicator and a full-screen "Loading..." overlay for the page. No method answers.
//
//   gap://Notification.alert/<message>?title=Hi&buttonLabel=Fine  (also "prompt")
//   gap://Notification.vibrate
//   gap://Notification.activityStart   gap://Notification.activityStop
//   gap://Notification.loadingStart?minDuration=3&duration=10
//   gap://Notification.loadingStop
//
// The overlay covers the app's root screen and stays up for at least minDuration
// seconds (whole seconds, 2 to 3600, default 2): a stop that comes sooner is put off
// until then. With `duration` (the same range) the overlay takes itself down after that
// many seconds. A start while an overlay is up is ignored, options and all.
//
// Ownership: the overlay belongs to the view it covers; the command only points at it
// and notices when it is gone. Delayed stops die with the command.
// Thread safety: main thread only.
#pragma once

#include "platform/base/run_loop.h"
#include "webapp/web_app_command.h"

namespace webapp {

class LoadingView;

class Notification : public WebAppCommand {
 public:
  static constexpr std::uint32_t kMinLoadingSeconds = 2;
  static constexpr std::uint32_t kMaxLoadingSeconds = 3600;

  using WebAppCommand::WebAppCommand;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void alert(const CommandArguments& arguments, const CommandOptions& options);
  void prompt(const CommandArguments& arguments, const CommandOptions& options);
  void vibrate(const CommandArguments& arguments, const CommandOptions& options);
  void activityStart(const CommandArguments& arguments, const CommandOptions& options);
  void activityStop(const CommandArguments& arguments, const CommandOptions& options);
  void loadingStart(const CommandArguments& arguments, const CommandOptions& options);
  void loadingStop(const CommandArguments& arguments, const CommandOptions& options);

  // The overlay on screen, or null.
  LoadingView* loadingView() const;

 private:
  void scheduleLoadingStop(double seconds);

  LoadingView* loadingView_ = nullptr;  // owned by the view it covers
  platform::WeakHandle loadingViewAlive_;
  platform::WeakFactory weak_;  // last: delayed stops die before the other members
};

}  // namespace webapp
