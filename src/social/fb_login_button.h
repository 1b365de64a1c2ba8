// FBLoginButton: a small control that shows "connect" or "disconnect" artwork for a
// Facebook session and, when tapped, opens the login dialog or logs the session out.
//
// The artwork follows the session's connected state (the button is one of the
// session's delegates while it holds it), the style (0 normal, 1 wide) and whether the
// button is highlighted; any other style shows no image.
//
// Ownership: the button holds its session (std::shared_ptr) and is in its delegate list
// while it does; it leaves the list when it is destroyed. The login dialog it opens is
// owned by the key window (see FBDialog).
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/control.h"
#include "social/fb_session.h"

namespace platform {
class Image;
class ImageView;
}  // namespace platform

namespace social {

class FBLoginButton : public platform::Control, public FBSessionDelegate {
 public:
  enum Style : std::int32_t { kStyleNormal = 0, kStyleWide = 1 };

  // With an empty frame the button takes the size of its image.
  explicit FBLoginButton(platform::Rect frame = {});
  ~FBLoginButton() override;

  std::string_view className() const override { return "FBLoginButton"; }

  std::int32_t style() const { return style_; }
  void setStyle(std::int32_t style);
  const std::shared_ptr<FBSession>& session() const { return session_; }
  // Moves the button from the old session's delegates to the new one's.
  void setSession(std::shared_ptr<FBSession> session);

  // The size of the current image (sizeThatFits:).
  platform::Size sizeThatFits(platform::Size size) const;
  void setHighlighted(bool highlighted) override;
  void layoutSubviews() override;

  platform::ImageView& imageView() const { return *imageView_; }

  bool isAccessibilityElement() const { return true; }
  std::string accessibilityLabel() const;

  // FBSessionDelegate
  void sessionDidLogin(FBSession& session, std::uint64_t uid) override;
  void sessionDidLogout(FBSession& session) override;

  // The artwork's resource name for a state; empty for a style without artwork.
  static std::string imageName(bool connected, std::int32_t style, bool highlighted);

 private:
  void touchUpInside();
  void updateImage();

  std::int32_t style_ = kStyleNormal;
  std::shared_ptr<FBSession> session_;
  platform::ImageView* imageView_;  // a subview, owned by this view
};

}  // namespace social
