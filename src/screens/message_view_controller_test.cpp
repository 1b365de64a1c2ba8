// The message screen: its layout, the photo picker, submitting, the outcome alerts, and
// encryption under the key the login stored (ciphertext read back by openssl).
#include "screens/message_view_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64_additions.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/ui/view_dump.h"
#include "screens/navigation_bar_background.h"
#include "support/message_screen_fixture.h"
#include "support/openssl_decrypt.h"

namespace screens {
namespace {

using platform::Rect;
using testsupport::photo;
using testsupport::text;

// A message screen that records what it is asked to send.
class RecordingMessageScreen : public MessageViewController {
 public:
  // One record per sendMessage call, in call order, so a test can check both what a submit passed
  // on and that a failed submit passed on nothing.
  struct Sent {
    std::string text;
    std::optional<platform::Data> jpeg;
    std::optional<platform::Location> location;
  };
  // Records instead of sending and never reports an outcome, so after a submit the overlay stays
  // up until the test itself calls messageWasSent, messageDidFail or messageWasCanceled.
  void sendMessage(const std::string& text, const std::optional<platform::Data>& withImage,
                   const std::optional<platform::Location>& AndLocation) override {
    sent.push_back({text, withImage, AndLocation});
  }
  std::vector<Sent> sent;
};

class MessageViewControllerTest : public testsupport::MessageScreenFixture {
 protected:
  // A fresh screen shown as the first tab (module 0).
  RecordingMessageScreen& show(bool useEncryption = false, bool includeLocation = false) {
    screen_ = showScreen<RecordingMessageScreen>(useEncryption, includeLocation);
    return *screen_;
  }
  // Index 0 is Cancel and index 1 is Submit, the order the layout test checks.
  platform::BarButtonItem& toolbarItem(std::size_t index) {
    return *screen_->buttonBar()->items().at(index);
  }
  // ASSERT_TRUE ends only this helper when the tap fails; the calling test goes on and fails at
  // its own later checks.
  void tapSubmit() { ASSERT_TRUE(toolbarItem(1).tap()); }

  std::shared_ptr<RecordingMessageScreen> screen_;
};

// The layout on first showing: a camera button on the left, a Cancel and Submit toolbar on the
// right, hidden title icons, a hidden overlay, and the identity values read at load time.
TEST_F(MessageViewControllerTest, TheScreenHasItsTextViewButtonsIconsAndAHiddenOverlay) {
  RecordingMessageScreen& screen = show();
  EXPECT_EQ(screen.textView().frame(), Rect(0, 0, 320, 200));
  EXPECT_TRUE(screen.textView().isFirstResponder());
  ASSERT_NE(screen.navigationItem().leftBarButtonItem(), nullptr);
  EXPECT_EQ(screen.navigationItem().leftBarButtonItem()->systemItem(),
            platform::BarButtonItem::SystemItem::Camera);
  ASSERT_NE(screen.buttonBar(), nullptr);
  EXPECT_EQ(screen.navigationItem().rightBarButtonItem()->customView(), screen.buttonBar());
  EXPECT_EQ(screen.buttonBar()->frame(), Rect(0, 0, 140, 44.01f));
  ASSERT_EQ(screen.buttonBar()->items().size(), 2u);
  EXPECT_EQ(toolbarItem(0).systemItem(), platform::BarButtonItem::SystemItem::Cancel);
  EXPECT_EQ(toolbarItem(0).style(), platform::BarButtonItem::Style::Bordered);
  EXPECT_EQ(toolbarItem(1).title(), "Submit");
  EXPECT_EQ(toolbarItem(1).style(), platform::BarButtonItem::Style::Bordered);

  ASSERT_NE(screen.paperClipImageView(), nullptr);
  EXPECT_EQ(screen.paperClipImageView()->frame(), Rect(0, 10, 20, 30));
  EXPECT_TRUE(screen.paperClipImageView()->isHidden());
  EXPECT_EQ(screen.locationImageView()->frame(), Rect(25, 10, 16, 16));
  EXPECT_TRUE(screen.locationImageView()->isHidden());
  EXPECT_EQ(screen.navigationItem().titleView()->frame().size, platform::Size(320, 44));

  // 85 puts the 150-wide overlay in the middle of the 320-wide screen, since (320 - 150) / 2 = 85.
  EXPECT_EQ(screen.sendingMessageView().frame(), Rect(85, 80, 150, 150));
  EXPECT_TRUE(screen.sendingMessageView().isHidden());
  EXPECT_EQ(screen.sendingMessageView().labelView()->text(), "Sending Message");

  EXPECT_EQ(screen.deviceID(), platform::AppHome::deviceIdentifier());
  EXPECT_EQ(screen.applicationID(), "4711");
  EXPECT_EQ(screen.applicationName(), "Harbour News");
  const std::string dump = platform::dumpWindow(window_);
  // The window dump is checked as well as isFirstResponder, to prove the keyboard is actually up
  // for the text view.
  EXPECT_NE(dump.find("Keyboard type 0 return 0 for TextView"), std::string::npos) << dump;
}

// The icon shows only when both conditions hold: the module asks for the position and the
// "location" setting, which stands for the device's location services, is present.
TEST_F(MessageViewControllerTest, TheLocationIconShowsOnlyWhenAskedForAndServicesAreOn) {
  struct Case {
    const char* name;
    bool includeLocation;
    std::optional<std::string> location;  // the setting that stands for the device
    bool shown;
  };
  const Case cases[] = {
      {"asked, services on", true, "51.5,-0.12", true},
      {"asked, no location services", true, std::nullopt, false},
      {"not asked", false, "51.5,-0.12", false},
  };
  for (const Case& c : cases) {
    std::optional<platform::ScopedSetting> setting;
    // The ScopedSetting lives only for this loop pass, so each case starts without the setting
    // unless it makes one.
    if (c.location) setting.emplace("location", platform::Value(*c.location));
    RecordingMessageScreen& screen = show(false, c.includeLocation);
    EXPECT_EQ(!screen.locationImageView()->isHidden(), c.shown) << c.name;
  }
}

// A tagged header image is put on the bar before the screen appears; once the window shows it, no
// view with that tag is left on the bar.
TEST_F(MessageViewControllerTest, AppearingTakesTheHeaderImageOffTheBar) {
  screen_ = std::make_shared<RecordingMessageScreen>();
  auto navigation = std::make_shared<platform::NavigationController>(screen_);
  setBackgroundImage(navigation->navigationBar(), photo(), kNavigationBarBackgroundTag);
  ASSERT_NE(navigation->navigationBar().viewWithTag(kNavigationBarBackgroundTag), nullptr);
  window_.setRootViewController(navigation.get());
  window_.makeKeyAndVisible();
  EXPECT_EQ(navigation->navigationBar().viewWithTag(kNavigationBarBackgroundTag), nullptr);
  window_.setRootViewController(nullptr);
}

// With the "image_picker_camera" setting the picker uses the camera; without it, the photo
// library. Editing is allowed in both cases.
TEST_F(MessageViewControllerTest, ThePickerUsesTheCameraWhenThereIsOne) {
  struct Case {
    std::optional<bool> camera;
    platform::ImagePickerSourceType source;
  };
  const Case cases[] = {{true, platform::ImagePickerSourceType::Camera},
                        {std::nullopt, platform::ImagePickerSourceType::PhotoLibrary}};
  for (const Case& c : cases) {
    std::optional<platform::ScopedSetting> camera;
    if (c.camera) camera.emplace("image_picker_camera", platform::Value(*c.camera));
    RecordingMessageScreen& screen = show();
    ASSERT_TRUE(screen.navigationItem().leftBarButtonItem()->tap());
    platform::ViewController* navigation = screen.navigationController();
    EXPECT_EQ(navigation->modalViewController(), screen.imagePicker());
    EXPECT_EQ(screen.imagePicker()->sourceType(), c.source);
    EXPECT_TRUE(screen.imagePicker()->allowsEditing());
    // Cancelling goes through imagePickerControllerDidCancel. The picker is dismissed, no photo is
    // attached and the paper clip stays hidden.
    screen.imagePicker()->cancel();
    EXPECT_EQ(navigation->modalViewController(), nullptr);
    EXPECT_EQ(screen.selectedImage(), nullptr);
    EXPECT_TRUE(screen.paperClipImageView()->isHidden());
  }
}

// The screen is the first of two tabs, so switching to the second tab makes it disappear. That
// runs viewDidDisappear, which drops the photo.
TEST_F(MessageViewControllerTest, APickedPhotoIsAttachedUntilTheScreenDisappears) {
  auto other = std::make_shared<platform::ViewController>();
  screen_ = std::make_shared<RecordingMessageScreen>();
  showAsTabs({{screen_, 0}, {other, 1}});
  ASSERT_TRUE(screen_->navigationItem().leftBarButtonItem()->tap());
  auto picked = photo();
  // Picking dismisses the picker, attaches the image, shows the paper clip and gives the text view
  // the keyboard again.
  screen_->imagePicker()->pickImage(picked);
  EXPECT_EQ(screen_->navigationController()->modalViewController(), nullptr);
  EXPECT_EQ(screen_->selectedImage(), picked);
  EXPECT_FALSE(screen_->paperClipImageView()->isHidden());
  EXPECT_TRUE(screen_->textView().isFirstResponder());  // back for more typing

  ASSERT_TRUE(tabBar_->tapTabAtIndex(1));
  EXPECT_EQ(screen_->selectedImage(), nullptr);
  EXPECT_TRUE(screen_->paperClipImageView()->isHidden());
}

// Submit sends the typed text unchanged, the photo re-encoded as JPEG (decoded back to its 40x30
// size), and the shared last known position, even though includeLocation is off here.
TEST_F(MessageViewControllerTest, SubmitSendsTheTextTheJPEGAndTheLastKnownPosition) {
  RecordingMessageScreen& screen = show();
  ASSERT_TRUE(platform::Keyboard::shared().typeText("Hello harbour"));
  screen.setSelectedImage(photo());
  platform::Location where{51.5, -0.12, 5, platform::Date{1000}, 0, 270};
  // Submit reads the position from this shared location object, not from the location icon.
  core::BrevoraLocation::sharedInstance().setLastKnownLocation(where);
  tapSubmit();

  ASSERT_EQ(screen.sent.size(), 1u);
  EXPECT_EQ(screen.sent[0].text, "Hello harbour");
  ASSERT_TRUE(screen.sent[0].jpeg);
  auto decoded = platform::decodeJPEG(*screen.sent[0].jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 40);
  EXPECT_EQ(decoded->height, 30);
  EXPECT_EQ(screen.sent[0].location, where);  // passed on whether or not it goes along
  // Submitting puts the keyboard away and leaves the overlay up, because the recording subclass
  // reports no outcome.
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  EXPECT_FALSE(screen.sendingMessageView().isHidden());
  EXPECT_EQ(screen.sendingMessageView().labelView()->text(), "Sending Message");

  // Nothing attached and no position yet: nothing of either.
  screen.setSelectedImage(nullptr);
  // Each submit is a separate send; with no photo and no position both optional fields arrive
  // empty.
  core::BrevoraLocation::sharedInstance().setLastKnownLocation(std::nullopt);
  tapSubmit();
  ASSERT_EQ(screen.sent.size(), 2u);
  EXPECT_FALSE(screen.sent[1].jpeg);
  EXPECT_FALSE(screen.sent[1].location);
}

// Each outcome after a submit: failure keeps the draft and shows the error; cancel keeps it
// silently; success clears it with a confirmation. In every case the overlay is hidden.
TEST_F(MessageViewControllerTest, SuccessClearsTheMessageAndFailureKeepsIt) {
  RecordingMessageScreen& screen = show();
  auto picked = photo();
  auto submitTyped = [&] {
    screen.textView().setText("Keep me");
    screen.setSelectedImage(picked);
    tapSubmit();
    // Alerts from the submit are cleared, so the checks that follow count only the alert of the
    // outcome.
    platform::AlertView::clearShownAlerts();
  };

  submitTyped();
  // The error's description, "boom", becomes the alert's message under the fixed "send message
  // error" title.
  screen.messageDidFail(MessageViewController::messageError(kMessageErrorServerRefused, "boom"));
  EXPECT_EQ(screen.textView().text(), "Keep me");
  EXPECT_EQ(screen.selectedImage(), picked);
  EXPECT_TRUE(screen.sendingMessageView().isHidden());
  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "send message error");
  EXPECT_EQ(alerts[0]->message(), "boom");
  EXPECT_EQ(alerts[0]->buttonTitles(), std::vector<std::string>{"OK"});

  submitTyped();
  screen.messageWasCanceled();
  EXPECT_TRUE(screen.sendingMessageView().isHidden());
  EXPECT_EQ(screen.textView().text(), "Keep me");
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());

  submitTyped();
  screen.messageWasSent();
  EXPECT_EQ(screen.textView().text(), "");
  EXPECT_EQ(screen.selectedImage(), nullptr);
  EXPECT_TRUE(screen.paperClipImageView()->isHidden());
  EXPECT_TRUE(screen.sendingMessageView().isHidden());
  // After a success the cleared text view takes the keyboard again for the next message.
  EXPECT_TRUE(screen.textView().isFirstResponder());
  alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "send message");
  EXPECT_EQ(alerts[0]->message(), "message was successfully sent");
}

// Cancel neither clears the draft nor sends anything.
TEST_F(MessageViewControllerTest, CancelOnlyPutsTheKeyboardAway) {
  RecordingMessageScreen& screen = show();
  screen.textView().setText("draft");
  ASSERT_TRUE(toolbarItem(0).tap());
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  EXPECT_EQ(screen.textView().text(), "draft");
  EXPECT_TRUE(screen.sent.empty());
}

// Each stored key is decrypted independently with openssl. A key shorter than 16 bytes is padded
// with zeros, as the second case's hexKey shows.
TEST_F(MessageViewControllerTest, EncryptedFieldsAreAESUnderTheStoredKey) {
  struct Case {
    const char* name;
    std::string key;     // as the login stored it (Base64)
    std::string hexKey;  // the 16-byte AES key it stands for
  };
  const Case cases[] = {
      {"16-byte key",
       codec::encodeBase64ForData(std::vector<std::uint8_t>{
           '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}),
       "30313233343536373839616263646566"},
      {"10-byte key, zero-padded", "MDEyMzQ1Njc4OQ==", "30313233343536373839000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key must be stored before show(), because the screen reads it while its view loads.
    storeEncryptionKey(c.key);
    // The log is captured from load onward, to check that the key's length is logged but the key
    // itself never is.
    platform::ScopedLogCapture log;
    RecordingMessageScreen& screen = show(/*useEncryption=*/true);

    struct Expected {
      std::string text;
      std::size_t base64Length;
    };
    // The lengths follow from 16-byte blocks. 5 bytes become one block, 16 bytes of Base64 = 24
    // characters. A full 16-byte text still gets an extra block: 32 bytes = 44 characters.
    for (const Expected& s : {Expected{"hello", 24}, Expected{"sixteen bytes!!!", 44}}) {
      std::optional<std::string> field = screen.formatString(s.text);
      ASSERT_TRUE(field);
      EXPECT_EQ(field->size(), s.base64Length);
      EXPECT_EQ(testsupport::opensslDecrypt(text(codec::decodeBase64ForString(*field)), c.hexKey),
                s.text);
    }
    // formatData returns the Base64 text as bytes, so it is turned back into a string before
    // decoding. Decryption must give back the JPEG bytes exactly.
    const platform::Data jpeg = *platform::jpegRepresentation(*photo(), 1.0);
    std::optional<platform::Data> sealed = screen.formatData(jpeg);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(
        testsupport::opensslDecrypt(text(codec::decodeBase64ForString(text(*sealed))), c.hexKey),
        text(jpeg));
    EXPECT_FALSE(log.contains(c.key));
    EXPECT_TRUE(log.contains("key leng: "));
  }
}

TEST_F(MessageViewControllerTest, WithoutEncryptionFieldsTravelAsTheyAre) {
  // A key is stored, but with encryption off it is never read. encryptionKey stays empty and both
  // fields pass through unchanged.
  storeEncryptionKey("MDEyMzQ1Njc4OQ==");
  RecordingMessageScreen& screen = show(/*useEncryption=*/false);
  EXPECT_EQ(screen.formatString("plain words"), "plain words");
  const platform::Data bytes = {0xFF, 0xD8, 0x00, 0x01};
  EXPECT_EQ(screen.formatData(bytes), bytes);
  EXPECT_TRUE(screen.encryptionKey().empty());
}

// A missing, empty or undecodable key is logged when the view loads. Both formatters then return
// nothing, and submit refuses to send rather than send plain text.
TEST_F(MessageViewControllerTest, WithoutAUsableKeyNothingIsSentInTheClear) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    const char* logged;
  };
  // No key and an empty key log the same line. A key that is not Base64 gets past that check and
  // fails when it is decoded.
  const Case cases[] = {
      {"no key stored", std::nullopt, "NSString: Encryption String can not be nil"},
      {"empty key", "", "NSString: Encryption String can not be nil"},
      {"not Base64", "!!!!", "NSData: Encryption Data can not be nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::AlertView::clearShownAlerts();
    if (c.key) storeEncryptionKey(*c.key);
    platform::ScopedLogCapture log;
    RecordingMessageScreen& screen = show(/*useEncryption=*/true);
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_FALSE(screen.formatString("secret words"));
    EXPECT_FALSE(screen.formatData({1, 2, 3}));

    screen.textView().setText("secret words");
    // The refused submit never reaches sendMessage and never shows the overlay. It shows exactly
    // one error alert and keeps the typed text for another try.
    tapSubmit();
    EXPECT_TRUE(screen.sent.empty());
    EXPECT_TRUE(screen.sendingMessageView().isHidden());
    auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "send message error");
    EXPECT_EQ(alerts[0]->message(),
              "The message was not sent: no encryption key is stored to protect it.");
    EXPECT_EQ(screen.textView().text(), "secret words");
  }
}

// When the photo cannot become JPEG, the send fails before sendMessage. One alert explains why,
// and the photo stays attached.
TEST_F(MessageViewControllerTest, APhotoThatCannotBecomeJPEGFailsTheSend) {
  RecordingMessageScreen& screen = show();
  // An image known only by its size has no pixels to encode.
  screen.setSelectedImage(std::make_shared<platform::Image>("icon", platform::Size(10, 10)));
  tapSubmit();
  EXPECT_TRUE(screen.sent.empty());
  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), "The attached photo could not be prepared for sending.");
  EXPECT_NE(screen.selectedImage(), nullptr);
}

}  // namespace
}  // namespace screens
