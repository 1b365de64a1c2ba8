// The Facebook login button: its artwork by state, its size, its session's delegate
// list, and what a tap does.
#include "social/fb_login_button.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "social/fb_login_dialog.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace social {
namespace {

// True if the delegate pointer appears in the list; the tests compare identity, not equality.
bool contains(const std::vector<FBSessionDelegate*>& list, FBSessionDelegate* d) {
  return std::find(list.begin(), list.end(), d) != list.end();
}

class FBLoginButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the main run loop first lets queued callbacks and timers used by the session and
    // dialogs run on this thread.
    platform::RunLoop::main();
    // Each test gets a fresh home directory and reset defaults, so no saved session leaks between
    // tests.
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    platform::UserDefaults::resetStandardForTesting();
    // Artwork of distinct sizes, so that each image can be told apart by its size too.
    const std::pair<const char*, int> art[] = {
        {"login", 90},        {"login_down", 91}, {"login2", 180},
        {"login2_down", 181}, {"logout", 70},     {"logout_down", 71},
    };
    // The artwork sits under the same relative path that FBLoginButton::imageName builds, so
    // imageNamed finds it in the temporary bundle.
    const auto images = bundle.path() / "FBClient.bundle" / "images";
    std::filesystem::create_directories(images);
    for (const auto& [name, width] : art) {
      // Every image is 22 pixels high with a solid fill; only the width differs.
      auto png = platform::encodePNG(platform::Bitmap::filled(width, 22, 0x3b5998ff));
      ASSERT_TRUE(png);
      testsupport::writeFile(images / (std::string(name) + ".png"),
                             std::string(png->begin(), png->end()));
    }
    platform::Bundle::setMain(bundle.path());
    // The button constructor adopts FBSession::session(), and the first test expects it to equal
    // this session.
    session = FBSession::sessionForApplication("key", "secret", nullptr);
  }

  std::string shownImage(const FBLoginButton& button) const {
    const auto& image = button.imageView().image();
    // "(none)" stands for an image view with no image, the case of a style without artwork.
    return image ? image->name() : std::string("(none)");
  }

  testsupport::TempDir home;
  testsupport::TempDir bundle;
  std::shared_ptr<FBSession> session;
};

TEST_F(FBLoginButtonTest, AButtonWithAZeroFrameTakesTheSizeOfTheLoginImage) {
  FBLoginButton button;
  EXPECT_EQ(button.session(), session);
  // The frame was empty, so the button takes the login image's 90×22, and layoutSubviews gives the
  // image view the same size.
  EXPECT_EQ(button.frame().size, (platform::Size{90, 22}));
  EXPECT_EQ(button.imageView().frame().size, (platform::Size{90, 22}));
  // A non-empty frame is kept as given, even though it differs from the artwork size.
  FBLoginButton framed(platform::Rect{5, 5, 200, 40});
  EXPECT_EQ(framed.frame(), (platform::Rect{5, 5, 200, 40}));
}

TEST_F(FBLoginButtonTest, ShowsTheArtworkOfItsStateStyleAndHighlight) {
  struct Case {
    bool connected;
    std::int32_t style;
    bool highlighted;
    const char* image;
    const char* label;
  } cases[] = {
      {false, 0, false, "FBClient.bundle/images/login.png", "Connect to Facebook"},
      {false, 0, true, "FBClient.bundle/images/login_down.png", "Connect to Facebook"},
      {false, 1, false, "FBClient.bundle/images/login2.png", "Connect to Facebook"},
      {false, 1, true, "FBClient.bundle/images/login2_down.png", "Connect to Facebook"},
      {false, 2, false, "(none)", "Connect to Facebook"},
      {true, 0, false, "FBClient.bundle/images/logout.png", "Disconnect from Facebook"},
      {true, 1, true, "FBClient.bundle/images/logout_down.png", "Disconnect from Facebook"},
      {true, 7, false, "FBClient.bundle/images/logout.png", "Disconnect from Facebook"},
  };
  // A new session for each case keeps connected state from one case out of the next.
  for (const auto& c : cases) {
    auto s = FBSession::create("key", "secret", "");
    FBLoginButton button;
    button.setSession(s);
    // begin alone does not update the button; the resume below is what notifies the delegates.
    if (c.connected) s->begin(9, "k", "s", std::nullopt);
    (void)s->resume();  // tells the button
    // Style and highlight are set after the session state, so the final updateImage reflects all
    // three inputs.
    button.setStyle(c.style);
    button.setHighlighted(c.highlighted);
    EXPECT_EQ(shownImage(button), c.image) << c.connected << " " << c.style << " " << c.highlighted;
    EXPECT_EQ(button.accessibilityLabel(), c.label);
    // Logging out ends each case in the disconnected state.
    s->logout();
  }
}

TEST_F(FBLoginButtonTest, SetSessionMovesTheButtonBetweenDelegateLists) {
  auto other = FBSession::create("key2", "secret2", "");
  {
    FBLoginButton button;
    EXPECT_TRUE(contains(session->delegates(), &button));
    button.setSession(other);
    EXPECT_FALSE(contains(session->delegates(), &button));
    EXPECT_TRUE(contains(other->delegates(), &button));
    // Setting the same session again must not add a second delegate entry.
    button.setSession(other);
    EXPECT_EQ(other->delegates().size(), 1u);
  }
  // Leaving the scope destroyed the button, whose destructor removes it from the session's list.
  EXPECT_TRUE(other->delegates().empty());
}

TEST_F(FBLoginButtonTest, LoggingOutThroughTheButtonShowsTheLoginImageAgain) {
  FBLoginButton button;
  session->begin(9, "k", "s", std::nullopt);
  ASSERT_TRUE(session->resume());
  EXPECT_EQ(shownImage(button), "FBClient.bundle/images/logout.png");
  // The tap goes through the control's target, so this checks the wiring in the constructor as
  // well as touchUpInside.
  button.sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_FALSE(session->isConnected());
  EXPECT_EQ(shownImage(button), "FBClient.bundle/images/login.png");
}

TEST_F(FBLoginButtonTest, TappingWithoutASessionOpensTheLoginDialog) {
  // The test fails rather than skips when no display is available.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display (Xvfb)";
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  // The dialog's web pages are pointed at the local server, whose request log shows what the
  // dialog loaded.
  platform::ScopedSetting web(kFacebookWebURLSetting, server.url(""));
  platform::Window window;
  window.makeKeyAndVisible();
  FBLoginButton button;
  button.sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  // The dialog is expected as the only subview of the key window's content view, which owns it.
  const auto& shown = window.contentView().subviews();
  ASSERT_EQ(shown.size(), 1u);
  auto* dialog = dynamic_cast<FBLoginDialog*>(shown[0]);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->session(), session);
  ASSERT_TRUE(testsupport::waitFor([&] { return server.requestCount() == 1; }));
  // rfind at position 0 is a prefix check: the first request's target must begin with
  // "/login.php?".
  EXPECT_EQ(server.requests()[0].target.rfind("/login.php?", 0), 0u);
  const platform::WeakHandle alive = dialog->weakHandle();
  dialog->dismissWithSuccess(false, false);
  // The handle outlives the dialog, so it can show when the window has released and destroyed the
  // dialog.
  ASSERT_TRUE(testsupport::waitFor([&] { return !alive.isAlive(); }));
}

}  // namespace
}  // namespace social
