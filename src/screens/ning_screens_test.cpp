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
#include "screens/ning_message_view_controller.h"
#include "screens/ning_profile_view_controller.h"
#include "support/modal_host.h"
#include "support/multipart_parser.h"
#include "support/ning_fixture.h"
#include "support/run_loop_wait.h"

namespace screens {
namespace {

using testsupport::replyWith;

// profileReply() swaps "%ICON%" for the loopback server's address, so the picture download hits
// the test server. "id" becomes the author in the User query, and "createdDate" gives "Member
// Since 2009".
constexpr const char* kProfileReply = R"({"success": true, "entry": {
  "statusMessage": "Out on the water", "fullName": "Ann Lee", "id": "3kq9x",
  "createdDate": "2009-03-12T18:31:55.000Z", "iconUrl": "%ICON%", "email": "ann@example.org"}})";

// Logs the member in with a service of its own (the stored login the screens then read).
void logInThroughTheService(testsupport::HttpTestServer& server) {
  // Queued first, so the service's first request gets it.
  server.enqueue(replyWith(200, {}, testsupport::kNingLoginReply));
  social::NingDomainService service;
  // A local delegate that raises a flag; waitFor pumps the run loop until the callback sets it.
  struct Done : social::NingDomainServiceDelegate {
    void serviceCallBack(const social::NingServiceReply&) override { done = true; }
    bool done = false;
  } done;
  service.setDelegate(&done);
  service.loginWithUsername("ann", "pw");
  ASSERT_TRUE(testsupport::waitFor([&] { return done.done; }));
  // ASSERT in a void helper returns only from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_TRUE(service.userIsLoggedin());
}

// Every message screen the profile asked for: its kind and whether an image came along.
struct MessageRequest {
  std::string type;
  std::shared_ptr<const platform::Image> image;
};

// The profile tests record each message-screen request and get back a plain ViewController, so no
// real message screen is built.
class NingScreensTest : public testsupport::NingFixture {
 protected:
  void SetUp() override {
    NingFixture::SetUp();
    platform::AlertView::clearShownAlerts();
    platform::ActionSheet::clearShownSheets();
    // Captures `this`; TearDown empties the static slot before the fixture is destroyed, so the
    // slot never keeps a dead fixture.
    NingProfileViewController::setMessageScreenFactory(
        [this](std::string_view type, std::shared_ptr<const platform::Image> image) {
          messages.push_back({std::string(type), std::move(image)});
          return std::make_shared<platform::ViewController>();
        });
  }
  void TearDown() override {
    // The window holds a raw pointer to the navigation controller, so the root is cleared before
    // the shared_ptrs release it.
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
    // Only a raw pointer goes to the window; `navigation` keeps ownership.
    window.setRootViewController(navigation.get());
    window.makeKeyAndVisible();
  }

  NingProfileViewController* profile() const {
    // Null while the login screen is on top, which waitFor uses as "profile not pushed yet".
    return dynamic_cast<NingProfileViewController*>(navigation->topViewController());
  }

  std::string profileReply() const {
    std::string reply = kProfileReply;
    // 6 is the length of "%ICON%".
    reply.replace(reply.find("%ICON%"), 6, server.url("/icon.jpg"));
    return reply;
  }

  // Logs in through the form with the server's login reply, then lets the profile load.
  void logInThroughTheForm() {
    // Three replies in the order the requests go out: login, profile, then icon; the login test
    // checks requests[1] and [2] against this order.
    server.enqueue(
        replyWith(200, {{"Content-Type", "application/json"}}, testsupport::kNingLoginReply));
    server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, profileReply()));
    server.enqueue(replyWith(200, {{"Content-Type", "image/jpeg"}}, iconBytes()));
    login->usernameField()->setText("ann");
    login->passwordField()->setText("pw");
    login->loginButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    // Only waits for the push; the labels and picture fill in later.
    ASSERT_TRUE(testsupport::waitFor([&] { return profile() != nullptr; }));
  }

  static std::string iconBytes() {
    // A 4x4 picture, so the login test can check the decoded size.
    platform::Image icon("icon", platform::Bitmap::filled(4, 4, 0xFF0000FF));
    auto jpeg = platform::jpegRepresentation(icon, 0.9);
    // Empty bytes if JPEG encoding fails, which leaves the picture unset.
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
  }

  static void tap(platform::Button* button) {
    // Returns from tap before a null button is used.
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
  // The login screen refuses landscape.
  EXPECT_FALSE(
      login->shouldAutorotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));

  // Focusing either field shows Cancel; tapping it hides both the keyboard and the button.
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
  // A successful login clears both fields.
  EXPECT_EQ(login->usernameField()->text(), "");
  EXPECT_EQ(login->passwordField()->text(), "");
  NingProfileViewController* screen = profile();
  EXPECT_TRUE(screen->navigationItem().hidesBackButton());
  EXPECT_EQ(screen->statusMessageBackgroundView()->cornerRadius(), 12);

  // The picture is the third, asynchronous request, so the test waits for it before checking the
  // labels.
  ASSERT_TRUE(testsupport::waitFor([&] { return screen->profileImageView()->image() != nullptr; }));
  EXPECT_EQ(screen->usernameLabel()->text(), "Ann Lee");
  EXPECT_EQ(screen->statusMessageLabel()->text(), "Out on the water");
  EXPECT_EQ(screen->memberSinceLabel()->text(), "Member Since 2009");
  EXPECT_EQ(screen->profileImageView()->image()->size(), platform::Size(4, 4));

  const auto requests = server.requests();
  // Login, profile and icon, and nothing more.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target,
            "/xn/rest/harbourclub/1.0/User?author=3kq9x"
            "&fields=statusMessage,fullName,id,createdDate,iconUrl,email");
  // The profile request carries the OAuth token stored by the login.
  EXPECT_NE(requests[1].header("Authorization").find("oauth_token=\"tok-1\""), std::string::npos);
  EXPECT_EQ(requests[2].target, "/icon.jpg");
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(NingScreensTest, ARefusedLoginShowsInvalidLoginAndStays) {
  show();
  // The screen shows its own "Invalid Login" text rather than the server's reason.
  server.enqueue(replyWith(401, {{"Content-Type", "application/json"}},
                           R"({"success": false, "reason": "Bad password"})"));
  login->usernameField()->setText("ann");
  login->passwordField()->setText("wrong");
  ASSERT_TRUE(login->passwordField()->becomeFirstResponder());
  // Return in the password field submits the form as the button does.
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());  // Return logs in too
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  const auto alert = platform::AlertView::shownAlerts().front();
  EXPECT_EQ(alert->title(), "Invalid Login");
  EXPECT_EQ(alert->message(), "Could not login into this network at this time.");
  EXPECT_EQ(navigation->topViewController(), login.get());
  // The username survives a refused login.
  EXPECT_EQ(login->usernameField()->text(), "ann");
}

TEST_F(NingScreensTest, AStoredLoginGoesStraightToTheProfile) {
  // Logs in before any screen exists, so show() finds a stored login.
  ASSERT_NO_FATAL_FAILURE(logInThroughTheService(server));

  // This reply answers the profile's request; "success" false makes ningResponseOrAlert show "Ning
  // API Error" with the reason.
  server.enqueue(replyWith(200, {}, R"({"success": false, "reason": "Network is private"})"));
  show();
  // The profile is on top as soon as show() returns, with no wait.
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
  // A new service reads the same stored login, so this shows logout cleared it.
  EXPECT_FALSE(social::NingDomainService().userIsLoggedin());

  // Appearing again shows the login screen, not the profile.
  window.setRootViewController(nullptr);
  // Re-attaching runs appearance again; the login screen must not push the profile.
  window.setRootViewController(navigation.get());
  EXPECT_EQ(navigation->topViewController(), login.get());
  EXPECT_FALSE(login->ningService()->userIsLoggedin());
}

TEST_F(NingScreensTest, RegisterOpensTheNetworksSiteInTheBrowser) {
  show();
  // Register hands the site's address to the application, which records it in openedURLs().
  tap(login->registerButton());
  const auto& opened = platform::Application::sharedApplication().openedURLs();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "http://harbourclub.ning.com");
}

TEST_F(NingScreensTest, StatusAndBlogPostButtonsPresentTheirMessageScreens) {
  show();
  logInThroughTheForm();
  NingProfileViewController* screen = profile();
  // The button goes through pushMessageModal to the fixture's factory; a status comes with no
  // image.
  tap(screen->updateStatusButton());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "NING_UPDATE_STATUS");
  EXPECT_EQ(messages[0].image, nullptr);
  auto* modal = dynamic_cast<platform::NavigationController*>(screen->modalViewController().get());
  ASSERT_NE(modal, nullptr);  // inside a navigation controller of its own
  // Clears the modal before the next button presents another.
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
    // Sets the picker's camera availability for one iteration; it is restored when the scope ends.
    platform::ScopedSetting camera("image_picker_camera", platform::Value(c.camera));
    // Cleared so sheets[0] is the sheet from this tap.
    platform::ActionSheet::clearShownSheets();
    tap(screen->uploadPictureButtonOutlet());
    const auto sheets = platform::ActionSheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), "");
    // Cancel comes last in both cases.
    EXPECT_EQ(sheets[0]->buttonTitles(), c.buttons) << c.camera;
    ASSERT_TRUE(sheets[0]->tapButtonAtIndex(sheets[0]->cancelButtonIndex()));
    // The cancel index returns early in clickedButtonAtIndex, so no picker is presented.
    EXPECT_EQ(screen->modalViewController(), nullptr);  // cancel does nothing
  }
}

TEST_F(NingScreensTest, APickedPictureGoesToThePhotoMessageScreen) {
  // With the camera on, index 1 is "Take Picture".
  platform::ScopedSetting camera("image_picker_camera", platform::Value(true));
  show();
  logInThroughTheForm();
  NingProfileViewController* screen = profile();
  tap(screen->uploadPictureButtonOutlet());
  // Index 1 matches kTakePicture, which presents the shared picker.
  ASSERT_TRUE(platform::ActionSheet::shownSheets().at(0)->tapButtonAtIndex(1));
  ASSERT_EQ(screen->modalViewController(), screen->imagePicker());
  EXPECT_EQ(screen->imagePicker()->sourceType(), platform::ImagePickerSourceType::Camera);

  auto picture =
      std::make_shared<const platform::Image>("picked", platform::Bitmap::filled(2, 2, 0x00FF00FF));
  platform::ScopedLogCapture log;
  // Picking calls the profile's delegate method, which dismisses the picker and asks the factory
  // for a photo screen.
  screen->imagePicker()->pickImage(picture);
  EXPECT_TRUE(log.contains("image was picked!!!"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "NING_ADD_PHOTO");
  // The same shared_ptr reaches the factory.
  EXPECT_EQ(messages[0].image, picture);
  EXPECT_NE(dynamic_cast<platform::NavigationController*>(screen->modalViewController().get()),
            nullptr);

  // The album is choice 0.
  screen->dismissModalViewControllerAnimated(false);
  tap(screen->uploadPictureButtonOutlet());
  // back() because sheets were not cleared, and the earlier sheet is still first.
  ASSERT_TRUE(platform::ActionSheet::shownSheets().back()->tapButtonAtIndex(0));
  EXPECT_EQ(screen->imagePicker()->sourceType(), platform::ImagePickerSourceType::PhotoLibrary);
}

// The message screen as the profile presents it (through the factory it registers),
// over a stand-in profile, with a member logged in.
class NingMessageScreenTest : public testsupport::NingFixture {
 protected:
  // Every message test starts logged in, so service calls carry a token.
  void SetUp() override {
    NingFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(logInThroughTheService(server));
  }
  void TearDown() override {
    // present() registers the real factory into the static slot, so it is emptied here.
    NingProfileViewController::setMessageScreenFactory(nullptr);
    NingFixture::TearDown();
  }

  NingMessageViewController* present(std::string_view type,
                                     std::shared_ptr<const platform::Image> image = nullptr) {
    // Registering again only replaces the slot with the same factory.
    NingMessageViewController::registerWithProfile();
    auto screen = NingProfileViewController::messageScreenFactory()(type, std::move(image));
    auto* message = dynamic_cast<NingMessageViewController*>(screen.get());
    EXPECT_NE(message, nullptr);
    // Wrapped in a navigation controller, as pushMessageModal does.
    EXPECT_TRUE(presenter.presentModalViewController(
        std::make_shared<platform::NavigationController>(screen), true));
    return message;
  }
  // Closing the screen dismisses it from this presenter, which empties modalViewController().
  bool isPresented() const { return presenter.modalViewController() != nullptr; }

  // Taps Submit with `text` typed and waits for the server's reply to be handled.
  void submit(NingMessageViewController* screen, const std::string& text) {
    screen->textView().setText(text);
    const std::size_t before = server.requestCount();
    // Item 1 is Submit; the cancel test uses item 0.
    ASSERT_TRUE(screen->buttonBar()->items().at(1)->tap());
    // Done once a new request reached the server and the service has nothing outstanding, meaning
    // the reply was handled.
    ASSERT_TRUE(testsupport::waitFor([&] {
      return server.requestCount() > before && screen->ningService()->requests().empty();
    }));
  }

  testsupport::ModalHost host;
  platform::ViewController& presenter = host.presenter;
};

TEST_F(NingMessageScreenTest, AStatusHasNoTitleFieldAndNoCameraButton) {
  NingMessageViewController* screen = present(social::NingUpdateStatusApi);
  // The kind's string value as the service defines it.
  EXPECT_EQ(screen->NingApiType(), "NING_UPDATE_STATUS");
  EXPECT_EQ(screen->titleTextField(), nullptr);
  EXPECT_EQ(screen->navigationItem().leftBarButtonItem(), nullptr);
  EXPECT_TRUE(screen->navigationItem().hidesBackButton());
  // No title field, so the text view starts at the origin and keeps the keyboard.
  EXPECT_EQ(screen->textView().frame().origin, platform::Point(0, 0));
  EXPECT_TRUE(screen->textView().isFirstResponder());
}

TEST_F(NingMessageScreenTest, TitledKindsShowTheTitleFieldAboveTheText) {
  for (std::string_view type : {social::NingAddBlogPostApi, social::NingAddPhotoApi}) {
    NingMessageViewController* screen = present(type);
    platform::TextField* title = screen->titleTextField();
    ASSERT_NE(title, nullptr) << type;
    // Full view width and kTitleFieldHeight tall.
    EXPECT_EQ(title->frame(), platform::Rect(0, 0, screen->view()->bounds().width(), 25)) << type;
    EXPECT_EQ(title->placeholder(), "Title");
    EXPECT_EQ(title->borderStyle(), platform::TextBorderStyle::Line);
    EXPECT_EQ(title->returnKeyType(), platform::ReturnKeyType::Send);
    EXPECT_TRUE(title->isFirstResponder()) << type;  // the title takes the keyboard
    EXPECT_EQ(screen->textView().frame().origin, platform::Point(0, 25)) << type;
    // Dismissed so the next kind can be presented.
    presenter.dismissModalViewControllerAnimated(false);
  }
}

TEST_F(NingMessageScreenTest, AStatusOf140CharactersGoesOutAnd141AreRefused) {
  struct Case {
    std::size_t length;
    bool sent;
  };
  // The boundary on both sides: 140 is sent and 141 is refused.
  for (const Case c : {Case{140, true}, Case{141, false}}) {
    platform::AlertView::clearShownAlerts();
    NingMessageViewController* screen = present(social::NingUpdateStatusApi);
    // Two bytes each: the limit counts characters, not bytes.
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += "\u00e9";
    const std::size_t before = server.requestCount();
    if (c.sent) {
      // A reply is queued only when a request is expected.
      server.enqueue(
          replyWith(200, {{"Content-Type", "application/json"}}, R"({"success": true})"));
      submit(screen, text);
      const auto request = server.requests().back();
      EXPECT_EQ(request.method, "PUT") << c.length;
      EXPECT_EQ(request.target, "/xn/rest/harbourclub/1.0/User");
      // rfind at position 0 tests that the body starts with the status field.
      EXPECT_EQ(request.body.rfind("statusMessage=%C3%A9", 0), 0u);
      EXPECT_FALSE(isPresented()) << c.length;  // success closes the screen
      EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
    } else {
      screen->textView().setText(text);
      // Taps directly instead of calling submit(), which would wait for a request that never
      // comes.
      ASSERT_TRUE(screen->buttonBar()->items().at(1)->tap());
      EXPECT_EQ(server.requestCount(), before) << c.length;
      ASSERT_EQ(platform::AlertView::shownAlerts().size(), 1u);
      EXPECT_EQ(platform::AlertView::shownAlerts()[0]->title(), "Status Update Too Long");
      EXPECT_EQ(platform::AlertView::shownAlerts()[0]->message(),
                "Please keep your status update under 140 characters");
      // messageWasCanceled hid the sending overlay even though nothing was sent.
      EXPECT_TRUE(screen->sendingMessageView().isHidden());
      EXPECT_TRUE(isPresented());
      presenter.dismissModalViewControllerAnimated(false);
    }
  }
}

TEST_F(NingMessageScreenTest, ARefusedBlogPostShowsTheReasonAndStays) {
  NingMessageViewController* screen = present(social::NingAddBlogPostApi);
  screen->titleTextField()->setText("Regatta");
  // The failure is in the JSON; ningResponseOrAlert reads "success" and "reason" from it.
  server.enqueue(replyWith(400, {{"Content-Type", "application/json"}},
                           R"({"success": false, "reason": "Posting is closed"})"));
  submit(screen, "We sailed.");
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/xn/rest/harbourclub/1.0/BlogPost");
  // Form-encoded title, then description.
  EXPECT_EQ(request.body, "title=Regatta&description=We%20sailed.");
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  EXPECT_EQ(platform::AlertView::shownAlerts()[0]->title(), "Ning API Error");
  EXPECT_EQ(platform::AlertView::shownAlerts()[0]->message(), "Posting is closed");
  EXPECT_TRUE(screen->sendingMessageView().isHidden());
  EXPECT_TRUE(isPresented());
  // The text is kept for a retry.
  EXPECT_EQ(screen->textView().text(), "We sailed.");  // kept for a retry
}

TEST_F(NingMessageScreenTest, APhotoGoesWithItsTitleAndCaption) {
  auto picture =
      std::make_shared<const platform::Image>("picked", platform::Bitmap::filled(6, 4, 0x2255AAFF));
  NingMessageViewController* screen = present(social::NingAddPhotoApi, picture);
  // The constructor's image becomes selectedImage(), and the paper clip shows it is attached.
  EXPECT_EQ(screen->selectedImage(), picture);
  EXPECT_FALSE(screen->paperClipImageView()->isHidden());
  screen->titleTextField()->setText("Dusk");
  server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, R"({"success": true})"));
  submit(screen, "Over the bay");
  const auto request = server.requests().back();
  EXPECT_EQ(request.target, "/xn/rest/harbourclub/1.0/Photo?xn_pretty=true");
  // Three parts in order: title, caption, then the file named photo.jpg.
  auto parts = testsupport::parseMultipart(request.header("Content-Type"), request.body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].payload, "Dusk");
  EXPECT_EQ((*parts)[1].payload, "Over the bay");
  EXPECT_EQ((*parts)[2].fileName, std::optional<std::string>("photo.jpg"));
  EXPECT_FALSE(isPresented());
}

TEST_F(NingMessageScreenTest, AFailedRequestShowsTheErrorAndStays) {
  NingMessageViewController* screen = present(social::NingUpdateStatusApi);
  // With no server the reply carries an error, so the alert uses its failure reason instead of
  // "Ning API Error".
  server.stop();  // nobody answers any more
  screen->textView().setText("Ashore");
  ASSERT_TRUE(screen->buttonBar()->items().at(1)->tap());
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  const auto alert = platform::AlertView::shownAlerts()[0];
  EXPECT_NE(alert->title(), "Ning API Error");
  EXPECT_FALSE(alert->message().empty());
  EXPECT_TRUE(screen->sendingMessageView().isHidden());
  EXPECT_TRUE(isPresented());
}

TEST_F(NingMessageScreenTest, CancelAndReturnInTheTitleCloseWithoutSending) {
  NingMessageViewController* screen = present(social::NingUpdateStatusApi);
  const std::size_t before = server.requestCount();
  screen->textView().setText("Never mind");
  // Item 0 is Cancel, which closes at once.
  ASSERT_TRUE(screen->buttonBar()->items().at(0)->tap());
  EXPECT_FALSE(isPresented());

  screen = present(social::NingAddBlogPostApi);
  ASSERT_TRUE(screen->titleTextField()->isFirstResponder());
  // Return in the title goes through textFieldShouldReturn, which closes without sending.
  ASSERT_TRUE(platform::Keyboard::shared().typeText("Draft"));
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());
  EXPECT_FALSE(isPresented());
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  // The closed screens go on a later turn, without a word to the server.
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(server.requestCount(), before);
}

}  // namespace
}  // namespace screens
