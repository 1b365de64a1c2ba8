// ScreenFixture: the surroundings a content screen test needs: a fresh app home and
// bundle (with a global.plist the test writes), a loopback HTTP server, the Internet
// reachable, and a clean slate afterwards: the feed and download queues drained, archive
// writes joined, alerts and the configuration cleared.
//
// Subclasses that keep screens destroy them in their own TearDown before calling this
// one, so that nothing they started outlives the home.
//
// Also: picture bytes and album feeds for the photo screens' tests. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/feed/feed_parser.h"
#include "core/global_variables.h"
#include "core/network_check.h"
#include "core/url_download.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/view.h"
#include "support/global_plist.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace testsupport {

class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path() / "home"));
    platform::Bundle::setMain(bundle_.path());
    platform::UserDefaults::resetStandardForTesting();
    writeConfiguration("");
    core::NetworkCheck::resetAlertForTesting();
    platform::View::clearAnimations();
    ASSERT_TRUE(server_.start());
  }

  void TearDown() override {
    EXPECT_TRUE(waitFor([] {
      return core::FeedParser::feedQueue().operationCount() == 0 &&
             core::URLDownload::downloadQueue().operationCount() == 0;
    }));
    platform::Thread::joinAll();
    server_.stop();
    platform::AlertView::clearShownAlerts();
    core::GlobalVariables::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
  }

  // The bundle's global.plist: a dictionary holding `topLevel` (keys and values).
  void writeConfiguration(const std::string& topLevel) {
    writeGlobalPlist(bundle_.path(), topLevel);
  }

  TempDir home_;
  TempDir bundle_;
  HttpTestServer server_;
  platform::ScopedSetting reachability_{"reachability", platform::Value("internet")};
};

inline std::string asString(const platform::Data& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A PNG or JPEG picture of width x height in one colour.
inline std::string pngBytes(int width, int height, std::uint32_t rgba = 0x336699ff) {
  return asString(*platform::encodePNG(platform::Bitmap::filled(width, height, rgba)));
}
inline std::string jpegBytes(int width, int height, std::uint32_t rgba = 0x996633ff) {
  return asString(*platform::encodeJPEG(platform::Bitmap::filled(width, height, rgba), 90));
}

struct AlbumPhoto {
  std::string guid;  // also the title
  std::string thumbnail;
  std::string content;
  std::string description = {};  // the media description (caption text); none when empty
};

// An RSS album: one item per photo with its media thumbnail and content.
inline std::string albumFeed(const std::vector<AlbumPhoto>& photos) {
  std::string rss =
      "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
      "<channel><title>Album</title>";
  for (const AlbumPhoto& p : photos) {
    rss += "<item><title>" + p.guid + "</title><guid>" + p.guid + "</guid>";
    if (!p.thumbnail.empty()) rss += "<media:thumbnail url=\"" + p.thumbnail + "\"/>";
    if (!p.content.empty()) rss += "<media:content url=\"" + p.content + "\" type=\"image/jpeg\"/>";
    if (!p.description.empty()) rss += "<media:description>" + p.description + "</media:description>";
    rss += "</item>";
  }
  return rss + "</channel></rss>";
}

}  // namespace testsupport
