/*
 * Runs the close-button loader against a local HTTP test server that the library-server setting
 * points to, and checks the database and cache folder afterwards. Each test downloads through a
 * fresh loader; download() waits on a weak pointer until the asynchronous loader has released
 * itself. The cases cover a complete skin, archives that must leave no row, a failed fetch, names
 * refused before any request, and the synchronous loader.
 */
#include "ads/mediora/mm_cached_close_button_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mediora_test_peers.h"
#include "platform/base/app_home.h"
#include "platform/base/settings.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using testing::fileTree;
using testing::skinBytes;
using testing::zipBytes;
using testing::zipReply;

// The library server with the close-button database.
class MMCachedCloseButtonLoaderTest : public testing::MedioraCacheTest {
 protected:
  // Tracking is started before any download so that queued events such as fetch failures can be
  // counted.
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    server_ = MedioraAdServer::init();
    ASSERT_TRUE(server_);
    ASSERT_TRUE(library_.start());
    // The setting holds the test server's root URL for the whole test and is reset when the
    // fixture is destroyed.
    address_.emplace(kLibServerSetting, Value(library_.url("")));
  }
  void TearDown() override {
    // Outstanding loaders are cancelled before the server stops, so no loader outlives the fixture
    // or reaches a stopped server.
    MMBundleLoader::cancelAllForTesting();
    library_.stop();
    server_.reset();
    MedioraCacheTest::TearDown();
  }

  void serveSkin(const std::string& name, std::string bytes) {
    library_.route("GET", "/lib/closebuttons/" + name + ".zip", zipReply(std::move(bytes)));
  }
  // Downloads a skin and waits until its loader is done.
  void download(const std::string& name) {
    auto loader = MMCachedCloseButtonLoader::make();
    std::weak_ptr<MMCachedCloseButtonLoader> watch = loader;
    // The fixture drops its own reference at once, as the ad server client does. The weak pointer
    // then expires only when the loader lets go of itself after its connection ends, so the wait
    // covers the whole download and install.
    loader->downloadCloseButton(name, library_.url("/lib/closebuttons/" + name + ".zip"));
    loader.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return watch.expired(); })) << name;
  }
  static fs::path skins() { return MedioraAdServer::cachedCloseButtonsFolderPath(); }
  static int fetchFailures() { return testing::queuedEventCount("MMADCloseButtonFetchFail"); }


  std::shared_ptr<MedioraAdServer> server_;
  testsupport::HttpTestServer library_;
  std::optional<platform::ScopedSetting> address_;
};

TEST_F(MMCachedCloseButtonLoaderTest, ASkinWithItsDescriptionBecomesARow) {
  serveSkin("PageCurlCornerCloseAd1", skinBytes("PageCurlCornerCloseAd1", true));
  download("PageCurlCornerCloseAd1");
  const auto skin = server_->closebuttonDB()->closebuttonWithName("PageCurlCornerCloseAd1");
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->horizonalWidth, 30);
  EXPECT_EQ(skin->horizonalCornerPlacement, 1);
  EXPECT_EQ(skin->verticalCornerPlacement, 1);
  EXPECT_EQ(skin->verticalImageName, "close.png");
  EXPECT_TRUE(fs::is_regular_file(skins() / "PageCurlCornerCloseAd1" / "close.png"));
  // A finished download leaves nothing behind in the temporary folder.
  EXPECT_TRUE(fileTree(platform::AppHome::tmp()).empty());
}

TEST_F(MMCachedCloseButtonLoaderTest, SkinsWithoutDescriptionOrFolderLeaveNoRow) {
  struct Case {
    const char* name;
    std::string skin;
    std::string bytes;
  };
  // Each case is served under its skin name, and none of them may leave a row. The last case
  // serves a skin whose archive holds the folder "Unwanted", and that folder must not be installed
  // either.
  const Case cases[] = {
      {"no description file", "Bare", skinBytes("Bare", false)},
      {"description of another name", "Other", zipBytes({{"Other/Bare.plist", "<plist/>"}})},
      {"description that is no dictionary", "Listed",
       zipBytes({{"Listed/Listed.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}})},
      {"top folder of another skin", "Wanted", skinBytes("Unwanted", true)},
  };
  for (const auto& c : cases) {
    serveSkin(c.skin, c.bytes);
    download(c.skin);
    EXPECT_FALSE(server_->closebuttonDB()->haveCloseButtonWithName(c.skin)) << c.name;
    EXPECT_FALSE(fs::exists(skins() / "Unwanted")) << c.name;
  }
  // Archives that download but cannot be installed or described do not count as fetch failures.
  EXPECT_EQ(fetchFailures(), 0);
}

TEST_F(MMCachedCloseButtonLoaderTest, FailedDownloadsRecordTheirEvent) {
  testsupport::HttpTestReply notFound;
  notFound.status = 404;
  library_.route("GET", "/lib/closebuttons/Gone.zip", notFound);
  download("Gone");
  EXPECT_EQ(fetchFailures(), 1);
  // The 404 is logged by the base loader, and the failure event is recorded once.
  EXPECT_TRUE(log_.contains("Ad Server connection failed: status 404"));
  EXPECT_FALSE(server_->closebuttonDB()->haveCloseButtonWithName("Gone"));
}

TEST_F(MMCachedCloseButtonLoaderTest, NamesThatAreNoFolderNameAreNeverRequested) {
  // The database file's own name is included so that a skin can never be installed over it.
  // requestCount staying at 0 shows that nothing was sent.
  for (const char* name : {"../x", "a/b", "..", "", "MMCloseButtonCache.sql"}) {
    EXPECT_FALSE(MMCachedCloseButtonLoader::make()->downloadCloseButton(
        name, library_.url("/lib/closebuttons/x.zip")))
        << name;
  }
  EXPECT_EQ(library_.requestCount(), 0u);
}

TEST_F(MMCachedCloseButtonLoaderTest, TheSynchronousLoaderIsDoneWhenItReturns) {
  serveSkin("Sync", skinBytes("Sync", true));
  // There is no wait here: the synchronous loader has stored the row by the time
  // downloadCloseButton returns.
  MMCachedCloseButtonLoaderSynchronous::make()->downloadCloseButton(
      "Sync", library_.url("/lib/closebuttons/Sync.zip"));
  EXPECT_TRUE(server_->closebuttonDB()->haveCloseButtonWithName("Sync"));
}

}  // namespace
}  // namespace ads::mediora
