// A Mediora ad-cache test: a fresh app home, the tracking manager and every cache
// instance forgotten, the internal log captured, the network reachable (flags_), and the
// random source fixed (random_).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_test_home.h"
#include "ads/mediora/mm_cached_ad.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/network_reachability.h"
#include "support/temp_dir.h"

namespace ads::mediora::testing {

class MedioraCacheTest : public MedioraTestHome {
 protected:
  void SetUp() override {
    MedioraTestHome::SetUp();
    platform::RunLoop::setMainThread();
    forgetInstances();
    setRandomSourceForTesting([this] { return random_; });
  }
  void TearDown() override {
    setRandomSourceForTesting(nullptr);
    forgetInstances();
  }

  static void forgetInstances() {
    MedioraAnalyticsManager::resetForTesting();
    MedioraAdServer::resetForTesting();
    MMCachedAdDatabase::resetForTesting();
    MMCachedCloseButtonDatabase::resetForTesting();
  }

  // Gives the ad a folder in the ads folder, so that it counts as cached.
  static void makeAdFolder(const std::string& adID) {
    std::filesystem::create_directories(MedioraAdServer::cachedAdsFolderPath() / adID);
  }

  // The tracking manager started, so that the ad server may run.
  static void startTracking() {
    MedioraAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
  }

  std::uint32_t random_ = 0;
  platform::ReachabilityFlags flags_ = platform::kReachabilityFlagReachable;
  testsupport::EnvVar verbose_{"MMLogLevel", "VERBOSE"};
  platform::ScopedReachabilityFlagsForTesting reachable_{
      [this](const platform::ReachabilityTarget&) {
        return std::optional<platform::ReachabilityFlags>(flags_);
      }};
  platform::ScopedLogCapture log_;
};

}  // namespace ads::mediora::testing
