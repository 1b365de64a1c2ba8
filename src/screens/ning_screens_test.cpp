// The Ning login and profile screens in a navigation controller on a window, against
// loopback Ning REST paths: logging in, the stored login, the profile reply, the picture
// sheet and picker, the message-screen hook and logging out.
#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "screens/ning_login_view_controller.h"
#include "screens/ning_profile_view_controller.h"
#include "support/ning_fixture.h"
#include "support/run_loop_wait.h"

namespace screens {
namespace {

using testsupport::replyWith;

constexpr const char* kProfileReply = R"({"success": true, "entry": {
  "statusMessage": "Out on the water", "fullName": "Ann Lee", "id": "3kq9x",
  "createdDate": "2009-03-12T18:31:55.000Z", "iconUrl": "%ICON%", "email": "ann@example.org"}})";

// Every message screen the profile asked for: its kind and whether an image came along.
struct MessageRequest {
  std::string type;
  std::shared_ptr<const platform::Image> image;
};

class NingScreensTest : public testsupport::NingFixture {
 protected:
  void SetUp() override {
    NingFixture::SetUp();
    platform::AlertView::clearShownAlerts();
    platform::ActionSheet::clearShownSheets();
    NingProfileViewController::setMessageScreenFactory(
        [this](std::string_view type, std::shared_ptr<const platform::Image> image) {
          messages.push_back({std::string(type), std::move(image)});
          return std::make_shared<platform::ViewController>();
        });
  }
  void TearDown() override {
    window.setRootViewController(nullptr);
    navigation.reset();
    login.reset();
    NingProfileViewController::setMessageScreenFactory(nullptr);
    platform::AlertView::clearShownAlerts();
    platform::ActionSheet::clearShownSheets();
    NingFixture::TearDown();
  }

  void show() {
    login = std::make_shared<NingLoginViewController>();
    navigation = std::make_shared<platform::NavigationController>(login);
    window.setRootViewController(navigation.get());
    window.makeKeyAndVisible();
  }

  NingProfileViewController* profile() const {
    return dynamic_cast<NingProfileViewController*>(navigation->topViewController());
  }

  std::string profileReply() const {
    std::string reply = kProfileReply;
    reply.replace(reply.find("%ICON%"), 6, server.url("/icon.jpg"));
    return reply;
  }

  // Logs in through the form with the server's login reply, then lets the profile load.
  void logInThroughTheForm() {
    server.enqueue(
        replyWith(200, {{"Content-Type", "application/json"}}, testsupport::kNingLoginReply));
    server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, profileReply()));
    server.enqueue(replyWith(200, {{"Content-Type", "image/jpeg"}}, iconBytes()));
    login->usernameField()->setText("ann");
    login->passwordField()->setText("pw");
    login->loginButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    ASSERT_TRUE(testsupport::waitFor([&] { return profile() != nullptr; }));
  }

  static std::string iconBytes() {
    platform::Image icon("icon", platform::Bitmap::filled(4, 4, 0xFF0000FF));
    auto jpeg = platform::jpegRepresentation(icon, 0.9);
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
  }

  static void tap(platform::Button* button) {
    ASSERT_NE(button, nullptr);
    button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  }

  platform::Window window;
  std::shared_ptr<NingLoginViewController> login;
  std::shared_ptr<platform::NavigationController> navigation;
  std::vector<MessageRequest> messages;
};

TEST_F(NingScreensTest, TheFormShowsCancelOnlyWhileTheKeyboardIsUp) {
  show();
  EXPECT_EQ(navigation->topViewController(), login.get());
  EXPECT_TRUE(login->cancelButton()->isHidden());
  EXPECT_TRUE(login->activityView()->isHidden());
  EXPECT_EQ(login->activityView()->cornerRadius(), 12);
  // Centred in the view as loaded (the navigation controller resizes it afterwards).
  EXPECT_EQ(login->activityView()->center(), platform::Point(160, 230));
  EXPECT_FALSE(
      login->shouldAutorotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));

  ASSERT_TRUE(login->usernameField()->becomeFirstResponder());
  EXPECT_FALSE(login->cancelButton()->isHidden());
  ASSERT_TRUE(login->passwordField()->becomeFirstResponder());
  EXPECT_FALSE(login->cancelButton()->isHidden());
  tap(login->cancelButton());
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  EXPECT_TRUE(login->cancelButton()->isHidden());
}

TEST_F(NingScreensTest, ALoginPushesTheProfileWhichShowsTheMember) {
  show();
  logInThroughTheForm();
  EXPECT_EQ(login->usernameField()->text(), "");
  EXPECT_EQ(login->passwordField()->text(), "");
  NingProfileViewController* screen = profile();
  EXPECT_TRUE(screen->navigationItem().hidesBackButton());
  EXPECT_EQ(screen->statusMessageBackgroundView()->cornerRadius(), 12);

  ASSERT_TRUE(testsupport::waitFor([&] { return screen->profileImageView()->image() != nullptr; }));
  EXPECT_EQ(screen->usernameLabel()->text(), "Ann Lee");
  EXPECT_EQ(screen->statusMessageLabel()->text(), "Out on the water");
  EXPECT_EQ(screen->memberSinceLabel()->text(), "Member Since 2009");
  EXPECT_EQ(screen->profileImageView()->image()->size(), platform::Size(4, 4));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target,
            "/xn/rest/harbourclub/1.0/User?author=3kq9x"
            "&fields=statusMessage,fullName,id,createdDate,iconUrl,email");
  EXPECT_NE(requests[1].header("Authorization").find("oauth_token=\"tok-1\""), std::string::npos);
  EXPECT_EQ(requests[2].target, "/icon.jpg");
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(NingScreensTest, ARefusedLoginShowsInvalidLoginAndStays) {
  show();
  server.enqueue(replyWith(401, {{"Content-Type", "application/json"}},
                           R"({"success": false, "reason": "Bad password"})"));
  login->usernameField()->setText("ann");
  login->passwordField()->setText("wrong");
  ASSERT_TRUE(login->passwordField()->becomeFirstResponder());
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());  // Return logs in too
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  const auto alert = platform::AlertView::shownAlerts().front();
  EXPECT_EQ(alert->title(), "Invalid Login");
  EXPECT_EQ(alert->message(), "Could not login into this network at this time.");
  EXPECT_EQ(navigation->topViewController(), login.get());
  EXPECT_EQ(login->usernameField()->text(), "ann");
}

TEST_F(NingScreensTest, AStoredLoginGoesStraightToTheProfile) {
  social::NingDomainService service;
  server.enqueue(replyWith(200, {}, testsupport::kNingLoginReply));
  struct Done : social::NingDomainServiceDelegate {
    void serviceCallBack(const social::NingServiceReply&) override { done = true; }
    bool done = false;
  } done;
  service.setDelegate(&done);
  service.loginWithUsername("ann", "pw");
  ASSERT_TRUE(testsupport::waitFor([&] { return done.done; }));

  server.enqueue(replyWith(200, {}, R"({"success": false, "reason": "Network is private"})"));
  show();
  ASSERT_NE(profile(), nullptr);
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  const auto alert = platform::AlertView::shownAlerts().front();
  EXPECT_EQ(alert->title(), "Ning API Error");
  EXPECT_EQ(alert->message(), "Network is private");
}

TEST_F(NingScreensTest, LoggingOutReturnsToTheLoginScreenForGood) {
  show();
  logInThroughTheForm();
  tap(profile()->logoutButton());
  EXPECT_EQ(navigation->topViewController(), login.get());
  EXPECT_FALSE(social::NingDomainService().userIsLoggedin());

  // Appearing again shows the login screen, not the profile.
  window.setRootViewController(nullptr);
  window.setRootViewController(navigation.get());
  EXPECT_EQ(navigation->topViewController(), login.get());
  EXPECT_FALSE(login->ningService()->userIsLoggedin());
}

TEST_F(NingScreensTest, RegisterOpensTheNetworksSiteInTheBrowser) {
  show();
  tap(login->registerButton());
  const auto& opened = platform::Application::sharedApplication().openedURLs();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "http://harbourclub.ning.com");
}

TEST_F(NingScreensTest, StatusAndBlogPostButtonsPresentTheirMessageScreens) {
  show();
  logInThroughTheForm();
  NingProfileViewController* screen = profile();
  tap(screen->updateStatusButton());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "NING_UPDATE_STATUS");
  EXPECT_EQ(messages[0].image, nullptr);
  auto* modal = dynamic_cast<platform::NavigationController*>(screen->modalViewController().get());
  ASSERT_NE(modal, nullptr);  // inside a navigation controller of its own
  screen->dismissModalViewControllerAnimated(false);

  tap(screen->addBlogPostButton());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].type, "NING_ADD_BLOGPOST");
}

TEST_F(NingScreensTest, ThePictureSheetOffersTheCameraOnlyWhenThereIsOne) {
  show();
  logInThroughTheForm();
  NingProfileViewController* screen = profile();
  struct Case {
    bool camera;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {false, {"Choose From Album", "Cancel"}},
      {true, {"Choose From Album", "Take Picture", "Cancel"}},
  };
  for (const Case& c : cases) {
    platform::ScopedSetting camera("image_picker_camera", platform::Value(c.camera));
    platform::ActionSheet::clearShownSheets();
    tap(screen->uploadPictureButtonOutlet());
    const auto sheets = platform::ActionSheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), "");
    EXPECT_EQ(sheets[0]->buttonTitles(), c.buttons) << c.camera;
    ASSERT_TRUE(sheets[0]->tapButtonAtIndex(sheets[0]->cancelButtonIndex()));
    EXPECT_EQ(screen->modalViewController(), nullptr);  // cancel does nothing
  }
}

TEST_F(NingScreensTest, APickedPictureGoesToThePhotoMessageScreen) {
  platform::ScopedSetting camera("image_picker_camera", platform::Value(true));
  show();
  logInThroughTheForm();
  NingProfileViewController* screen = profile();
  tap(screen->uploadPictureButtonOutlet());
  ASSERT_TRUE(platform::ActionSheet::shownSheets().at(0)->tapButtonAtIndex(1));
  ASSERT_EQ(screen->modalViewController(), screen->imagePicker());
  EXPECT_EQ(screen->imagePicker()->sourceType(), platform::ImagePickerSourceType::Camera);

  auto picture =
      std::make_shared<const platform::Image>("picked", platform::Bitmap::filled(2, 2, 0x00FF00FF));
  platform::ScopedLogCapture log;
  screen->imagePicker()->pickImage(picture);
  EXPECT_TRUE(log.contains("image was picked!!!"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "NING_ADD_PHOTO");
  EXPECT_EQ(messages[0].image, picture);
  EXPECT_NE(dynamic_cast<platform::NavigationController*>(screen->modalViewController().get()),
            nullptr);

  // The album is choice 0.
  screen->dismissModalViewControllerAnimated(false);
  tap(screen->uploadPictureButtonOutlet());
  ASSERT_TRUE(platform::ActionSheet::shownSheets().back()->tapButtonAtIndex(0));
  EXPECT_EQ(screen->imagePicker()->sourceType(), platform::ImagePickerSourceType::PhotoLibrary);
}

}  // namespace
}  // namespace screens
