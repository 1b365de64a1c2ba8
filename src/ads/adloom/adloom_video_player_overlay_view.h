// AdLoomVideoPlayerOverlayView: the controls over a playing ad movie: a title bar with
// "Ads by AdLoom" across the top and, in the client's own control mode, the action buttons
// and a bar with the Skip/Done button along the bottom.
//
// It shows and hides its controls, not itself: views added to it start transparent,
// show() makes them all opaque at once and hide() fades them out in 0.5 s. How taps and
// time treat it depends on alwaysShow: 0 hides the controls once their time is up, 1
// keeps them until a tap hides them, 2 keeps them whatever happens (taps do nothing).
// Timed showing (showFor) runs a hide check that looks again every 0.4 s until the time
// is up; the checks are delayed calls that die with the overlay, and only hide
// controls that are still meant to auto-hide (alwaysShow 0).
//
// Ownership: a plain view owned by the player (AdLoomVideoViewController), which it
// calls back; the action buttons it shows belong to the video info.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/base/run_loop.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace ads::adloom {

struct AdLoomVideoInfo;
class AdLoomVideoViewController;

class AdLoomVideoPlayerOverlayView : public platform::View {
 public:
  // What alwaysShow says.
  enum AlwaysShow { kAutoHide = 0, kUntilTapped = 1, kFixed = 2 };

  // initWithFrame:info:controller: the controls for `info` (their buttons are taken into
  // the overlay); the bottom bar's Skip/Done button stops `controller`'s movie.
  AdLoomVideoPlayerOverlayView(platform::Rect frame, AdLoomVideoInfo& info,
                               AdLoomVideoViewController& controller);

  std::string_view className() const override { return "AdLoomVideoPlayerOverlayView"; }

  void show();
  void hide();
  // Shows the controls for `seconds` (3 when 0 or less), then hides them.
  void showFor(double seconds);
  // A tap on the overlay (not on one of its buttons).
  void tapped();

  // A view added to the overlay, transparent until the controls show.
  platform::View* addControl(std::unique_ptr<platform::View> view);
  // The same for a view owned elsewhere, at `index` in the subview order (the top when
  // none).
  void addControl(platform::View& view, std::optional<std::size_t> index = std::nullopt);

  // createSkipButton: a Skip or Done button in the info's pictures, else in red.
  [[nodiscard]] static std::unique_ptr<platform::Button> createSkipButton(const AdLoomVideoInfo& info);
  // changeSkipButton:toText: "Skip" when `saysSkip`, else "Done", in the user's language.
  static void changeSkipButton(platform::Button& button, bool saysSkip);

  bool showing() const { return showing_; }
  int alwaysShow() const { return alwaysShow_; }
  void setAlwaysShow(int alwaysShow) { alwaysShow_ = alwaysShow; }
  const std::optional<platform::TimePoint>& showUntil() const { return showUntil_; }
  bool selectorRunning() const { return selectorRunning_; }
  platform::View* titleBar() const { return titleBar_; }
  platform::Label* titleLabel() const { return titleLabel_; }
  platform::Button* skipButton() const { return skipButton_; }

  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;

 private:
  void hideCheck();
  void scheduleHideCheck(double seconds);

  std::optional<platform::TimePoint> showUntil_;
  bool showing_ = false;
  int alwaysShow_ = kAutoHide;
  bool selectorRunning_ = false;
  platform::View* titleBar_ = nullptr;      // owned by this view
  platform::Label* titleLabel_ = nullptr;   // owned by the title bar
  platform::Button* skipButton_ = nullptr;  // owned by the bottom bar
  platform::WeakFactory weak_;  // last: the hide checks die first
};

}  // namespace ads::adloom
