/*
 * Shows session-dependent artwork in an image subview and turns taps into a logout or a login
 * dialog. The constructor adopts the shared session, which makes the button one of its delegates,
 * and then sizes itself from the artwork when its frame is empty. Every change that affects the
 * artwork calls updateImage: style, highlight, session swap, and the login and logout callbacks.
 * updateImage recomputes the resource name from the connected state, style and highlight.
 * setSession is the only place delegate membership is gained or moved, and the destructor is where
 * it is dropped.
 */
#include "social/fb_login_button.h"

#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "social/fb_login_dialog.h"

namespace social {

FBLoginButton::FBLoginButton(platform::Rect frame) : platform::Control(frame) {
  auto imageView = std::make_unique<platform::ImageView>(platform::Rect{});
  imageView->setContentMode(platform::ContentMode::Center);
  imageView_ = addSubview(std::move(imageView));
  setBackgroundColor(platform::Color::clearColor());
  // The action is the button's own: it lives and dies with the button.
  addTarget([this](platform::Control&) { touchUpInside(); }, platform::kControlEventTouchUpInside);
  setSession(FBSession::session());
  updateImage();
  // This sizing must come after updateImage, because sizeThatFits reads the image just set. With
  // the normal login art (90×22 in the tests), an empty frame becomes 90×22 at the given origin.
  if (frame.isEmpty()) {
    setFrame({frame.origin, sizeThatFits({})});
    layoutSubviews();
  }
}

FBLoginButton::~FBLoginButton() {
  if (session_) session_->removeDelegate(this);
}

// The connected state wins over style: connected with style 7 gives "…/logout.png". Not connected
// with style 2 returns empty, which updateImage turns into no image.
std::string FBLoginButton::imageName(bool connected, std::int32_t style, bool highlighted) {
  std::string name;
  if (connected)
    name = "logout";
  else if (style == kStyleNormal)
    name = "login";
  else if (style == kStyleWide)
    name = "login2";
  else
    return {};
  return "FBClient.bundle/images/" + name + (highlighted ? "_down" : "") + ".png";
}

void FBLoginButton::updateImage() {
  const std::string name = imageName(session_ && session_->isConnected(), style_, isHighlighted());
  imageView_->setImage(name.empty() ? nullptr : platform::Image::imageNamed(name));
}

void FBLoginButton::setStyle(std::int32_t style) {
  style_ = style;
  updateImage();
}

void FBLoginButton::setSession(std::shared_ptr<FBSession> session) {
  // Re-setting the same session returns early, so the button is never added twice to one delegate
  // list.
  if (session == session_) return;
  if (session_) session_->removeDelegate(this);
  session_ = std::move(session);
  if (session_) session_->addDelegate(this);
  updateImage();
}

platform::Size FBLoginButton::sizeThatFits(platform::Size) const {
  // With no image (an unknown style), the fitting size is zero.
  return imageView_->image() ? imageView_->image()->size() : platform::Size{};
}

void FBLoginButton::setHighlighted(bool highlighted) {
  platform::Control::setHighlighted(highlighted);
  updateImage();
}

void FBLoginButton::layoutSubviews() {
  // The image view always fills the button, and its content mode (Center) keeps the art unscaled.
  imageView_->setFrame(bounds());
}

std::string FBLoginButton::accessibilityLabel() const {
  return session_ && session_->isConnected() ? "Disconnect from Facebook" : "Connect to Facebook";
}

void FBLoginButton::touchUpInside() {
  if (!session_) return;
  if (session_->isConnected()) {
    // The session may tell this button (and others) of the logout: keep it alive.
    auto session = session_;
    session->logout();
  } else {
    (void)FBDialog::show(std::make_unique<FBLoginDialog>(session_));
  }
}

void FBLoginButton::sessionDidLogin(FBSession&, std::uint64_t) {
  updateImage();
}

void FBLoginButton::sessionDidLogout(FBSession&) {
  updateImage();
}

}  // namespace social
