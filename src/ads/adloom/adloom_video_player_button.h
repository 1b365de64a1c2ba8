// AdLoomVideoPlayerButton: an action button of the video player's overlay: an icon over a
// one-line label on the translucent shine, lit by its highlight picture while a finger is
// on it. Lifting the finger inside presses it: the player records the press under the
// button's analytics page name, then the button's click action opens.
//
// Its parts are laid out once, when its frame is first set: the icon and the label are
// centred as one block (the label one line of the 11.5-point system font high), and the
// highlight fills the largest square centred in the button.
//
// Ownership: owned by the video info; it owns its click action. The player is not owned
// (it owns the info, so it outlives the button). Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "ads/adloom/adloom_opener.h"
#include "ads/adloom/adloom_shine_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace ads::adloom {

class AdLoomVideoViewController;

class AdLoomVideoPlayerButton : public AdLoomShineView {
 public:
  // initWithImage:text:highlight:opener:
  AdLoomVideoPlayerButton(std::shared_ptr<const platform::Image> image, std::string text,
                          std::shared_ptr<const platform::Image> highlight,
                          std::shared_ptr<AdLoomOpener> opener);

  std::string_view className() const override { return "AdLoomVideoPlayerButton"; }
  std::string dumpText() const override { return buttonLabel_->text(); }

  // Lays the parts out the first time (see the file comment).
  void setFrame(platform::Rect frame) override;

  AdLoomVideoViewController* player() const { return player_; }
  void setPlayer(AdLoomVideoViewController* player) { player_ = player; }
  const std::string& analyticsPageName() const { return analyticsPageName_; }
  void setAnalyticsPageName(std::string name) { analyticsPageName_ = std::move(name); }
  AdLoomOpener* opener() const { return opener_.get(); }
  platform::ImageView* iconView() const { return iconView_; }
  platform::ImageView* highlightView() const { return highlightView_; }
  platform::Label* buttonLabel() const { return buttonLabel_; }

  // The press: the player records it, then the click action opens.
  void buttonPressed();

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;

 private:
  bool touchInside(const std::vector<platform::Touch>& touches) const;
  void setLit(bool lit) { highlightView_->setHidden(!lit); }

  AdLoomVideoViewController* player_ = nullptr;
  platform::ImageView* iconView_ = nullptr;       // owned by this view
  platform::ImageView* highlightView_ = nullptr;  // owned by this view
  platform::Label* buttonLabel_ = nullptr;        // owned by this view
  std::shared_ptr<AdLoomOpener> opener_;
  std::string analyticsPageName_;
  bool laidOut_ = false;
};

}  // namespace ads::adloom
