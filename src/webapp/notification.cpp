/*
 * Implements the Notification command, which handles alerts, vibration, the network activity
 * indicator and a loading overlay. perform sends each selector to its method. The overlay is held
 * as a raw pointer, loadingView_, together with a weak handle, loadingViewAlive_. loadingView()
 * trusts the pointer only while the handle is alive. loadingStart creates at most one overlay, and
 * loadingStop removes it only after its minimum duration. Before then loadingStop reschedules
 * itself for the time left, through a delayed call tied to weak_.
 */
#include "webapp/notification.h"

#include <chrono>

#include "platform/base/log.h"
#include "platform/device/system_sound.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/view_controller.h"
#include "webapp/loading_view.h"
#include "webapp/option_readers.h"

namespace webapp {

bool Notification::perform(std::string_view selector, const CommandArguments& arguments,
                           const CommandOptions& options) {
  static constexpr Method<Notification> kMethods[] = {
      {"alert:withDict:", &Notification::alert},
      {"prompt:withDict:", &Notification::prompt},
      {"vibrate:withDict:", &Notification::vibrate},
      {"activityStart:withDict:", &Notification::activityStart},
      {"activityStop:withDict:", &Notification::activityStop},
      {"loadingStart:withDict:", &Notification::loadingStart},
      {"loadingStop:withDict:", &Notification::loadingStop},
  };
  return performFrom(*this, kMethods, selector, arguments, options);
}

void Notification::alert(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Notification.alert: Missing 1st parameter.");
    return;
  }
  // The first argument is the message. The title defaults to "Alert" and the button label to "OK".
  platform::AlertView::create(optionOr(options, "title", "Alert"), arguments[0], nullptr,
                              optionOr(options, "buttonLabel", "OK"))
      ->show();
}

void Notification::prompt(const CommandArguments& arguments, const CommandOptions& options) {
  // prompt shows the same alert as alert, with the same arguments and options.
  alert(arguments, options);
}

void Notification::vibrate(const CommandArguments&, const CommandOptions&) {
  platform::SystemSounds::play(platform::kSystemSoundIDVibrate);
}

void Notification::activityStart(const CommandArguments&, const CommandOptions&) {
  platform::log("Activity starting");
  platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(true);
}

void Notification::activityStop(const CommandArguments&, const CommandOptions&) {
  platform::log("Activitiy stopping ");
  platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
}

// The overlay can go away independently of this command, so the pointer is returned only while its
// weak handle is alive.
LoadingView* Notification::loadingView() const {
  return loadingViewAlive_.isAlive() ? loadingView_ : nullptr;
}

void Notification::loadingStart(const CommandArguments&, const CommandOptions& options) {
  // Starting while an overlay is shown does nothing, so there is never more than one overlay.
  if (loadingView()) return;
  platform::ViewController* presenter = appViewController();
  if (!presenter || !presenter->view()) return;
  platform::log("Loading start");
  loadingView_ = LoadingView::loadingViewInView(*presenter->view());
  loadingViewAlive_ = loadingView_->weakHandle();
  // minDuration and duration are read as integers, with kMinLoadingSeconds as default and the
  // bounds kMinLoadingSeconds and kMaxLoadingSeconds passed to integerValueForKey.
  loadingView_->setMinDuration(integerValueForKey(options, "minDuration", kMinLoadingSeconds,
                                                  kMinLoadingSeconds, kMaxLoadingSeconds));
  // An automatic stop is scheduled only when the duration key is present. Otherwise the overlay
  // waits for loadingStop.
  if (options.contains("duration")) {
    scheduleLoadingStop(integerValueForKey(options, "duration", kMinLoadingSeconds,
                                           kMinLoadingSeconds, kMaxLoadingSeconds));
  }
}

void Notification::loadingStop(const CommandArguments&, const CommandOptions&) {
  LoadingView* overlay = loadingView();
  if (!overlay) return;
  platform::log("Loading stop");
  // Example: with minDuration 3 and 1.2 s shown, remaining is 1.8, so the stop is retried in 1.8
  // s. On the retry about 3 s have passed, remaining is at most 0, and the overlay is removed.
  const double shown =
      std::chrono::duration<double>(platform::Clock::now() - overlay->timestamp()).count();
  const double remaining = overlay->minDuration() - shown;
  if (remaining <= 0) {
    // The pointer and handle are cleared before removeView, so loadingView() reports no overlay
    // from then on.
    loadingView_ = nullptr;
    loadingViewAlive_ = {};
    overlay->removeView();
  } else {
    scheduleLoadingStop(remaining);
  }
}

// Fractional seconds are converted to platform::Duration with duration_cast, which truncates
// anything finer than that type's tick.
void Notification::scheduleLoadingStop(double seconds) {
  // The weak handle drops the call when the command is gone.
  platform::performAfterDelay(
      weak_.handle(),
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
      [this] { loadingStop({}, {}); });
}

}  // namespace webapp
