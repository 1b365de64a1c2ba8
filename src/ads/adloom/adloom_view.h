// AdLoomView: the AdLoom banner an app puts on screen.
//
// requestAdWithDelegate() makes the view and starts its first ad request at once; the
// caller frames the view and adds it as a subview. From then on the view shows each ad
// that loads, refreshes itself on the ad server's schedule (swapping ads with a flip) and
// carries out clicks; the app hears of it only through its AdLoomDelegate.
//
// The view made is an AdLoomViewInternal, which owns the AdLoomController that does the
// work; AdLoomView's own operations forward to it.
//
// Ownership: the caller owns the view. The app's delegate is not owned: clear it with
// setDelegate(nullptr) before the delegate goes (the client then answers as if the app
// implemented nothing). The delegate may drop the view inside any notice.
//
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomController;
class AdLoomDelegate;

class AdLoomView : public platform::View {
 public:
  // The banner size the ad server serves as format 0.
  static constexpr platform::Size kBannerSize{320, 48};

  // A 320 x 48 banner view (requestAdOfSize with kBannerSize).
  [[nodiscard]] static std::unique_ptr<AdLoomView> requestAdWithDelegate(AdLoomDelegate* delegate);
  // A banner view of `size` (format 0 when it is exactly 320 x 48, else 2), its first
  // request started.
  [[nodiscard]] static std::unique_ptr<AdLoomView> requestAdOfSize(platform::Size size,
                                                                   AdLoomDelegate* delegate);
  static std::string_view version() { return "20100614"; }

  std::string_view className() const override { return "AdLoomView"; }

  AdLoomDelegate* delegate() const;
  void setDelegate(AdLoomDelegate* delegate);
  // Asks for a new ad, unless the ad on screen came with the server's own refresh
  // schedule (or no ad is on screen).
  void requestFreshAd();

  // The controller behind the view (null for a bare AdLoomView).
  virtual AdLoomController* controller() const { return nullptr; }
  // What made the last request that failed fail, as a person reads it (which download,
  // from where, why); "" when it did not say.
  std::string failureReason() const;

 protected:
  explicit AdLoomView(platform::Rect frame) : View(frame) {}
};

// The view requestAdOfSize() makes: it owns the controller, checks each new size with it
// before taking it, and lets it centre the ad.
class AdLoomViewInternal : public AdLoomView {
 public:
  explicit AdLoomViewInternal(platform::Rect frame);
  ~AdLoomViewInternal() override;

  std::string_view className() const override { return "AdLoomViewInternal"; }
  AdLoomController* controller() const override { return controller_.get(); }
  void setController(std::unique_ptr<AdLoomController> controller);

  void setFrame(platform::Rect frame) override;
  void setBounds(platform::Rect bounds) override;
  void layoutSubviews() override;

 private:
  std::unique_ptr<AdLoomController> controller_;
};

}  // namespace ads::adloom
