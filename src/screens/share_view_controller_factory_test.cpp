// The story page's and the browser's sharing with the real share screens: a kept screen
// is handed each new link, and the Facebook screen gets the app's key, the thumbnail and
// the description.
#include "screens/share_view_controller_factory.h"

#include <gtest/gtest.h>

#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "screens/entry_sharing.h"
#include "social/share_view_controller.h"
#include "support/modal_host.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

class ShareViewControllerFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    ShareScreenFactory::setShared(&factory);
  }
  void TearDown() override { ShareScreenFactory::setShared(nullptr); }

  social::ShareViewController* shown() const {
    return dynamic_cast<social::ShareViewController*>(host.presenter.modalViewController().get());
  }

  testsupport::TempDir home;
  ShareViewControllerFactory factory;
  testsupport::ModalHost host;
  EntrySharing sharing;
};

TEST_F(ShareViewControllerFactoryTest, AKeptTwitterScreenSharesTheLinkOfNow) {
  ASSERT_TRUE(sharing.shareOnTwitter(host.presenter, "First", "http://ex.org/1"));
  social::ShareViewController* screen = shown();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->shareServiceType(), social::kShareServiceTwitter);
  EXPECT_EQ(screen->messageView().text(), "First: http://ex.org/1");
  ASSERT_TRUE(screen->cancelButton()->tap());
  ASSERT_EQ(shown(), nullptr);

  ASSERT_TRUE(sharing.shareOnTwitter(host.presenter, "Second", "http://ex.org/2"));
  EXPECT_EQ(shown(), screen);  // the same screen, with the new link
  EXPECT_EQ(screen->messageView().text(), "Second: http://ex.org/2");
}

TEST_F(ShareViewControllerFactoryTest, TheFacebookScreenGetsTheAppsKeyAndTheStorysDetails) {
  // Without a key Facebook sharing is off (and no page of the service is opened).
  platform::ScopedSetting key(kFacebookApiKeySetting, platform::Value(""));
  ASSERT_TRUE(sharing.shareOnFacebook(host.presenter, "Story", "http://ex.org/s",
                                      "http://ex.org/t.jpg", "A short description"));
  social::ShareViewController* screen = shown();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->shareServiceType(), social::kShareServiceFacebook);
  EXPECT_EQ(screen->apiKey(), "");
  EXPECT_EQ(screen->apiSecret(), kFacebookApiSecretSetting.fallback);
  EXPECT_EQ(screen->linkTitle(), "Story");
  EXPECT_EQ(screen->thumbnailURL(), "http://ex.org/t.jpg");
  EXPECT_EQ(screen->description(), "A short description");
  const auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Facebook Not Available");
}

}  // namespace
}  // namespace screens
