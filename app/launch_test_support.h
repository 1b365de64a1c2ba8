// The process-wide state a launch reads, set afresh for a test: the main thread, the home
// and the bundle, and the stores and clients that keep what an earlier launch left.
//
// For tests of the app on the main thread; the folders belong to the caller.
#pragma once

#include <filesystem>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/tally/tally_api.h"
#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"

namespace app {

// False when `home` cannot be the app's home.
[[nodiscard]] inline bool startFreshLaunch(const std::filesystem::path& home,
                                           const std::filesystem::path& bundle) {
  platform::RunLoop::setMainThread();
  if (!platform::AppHome::setRoot(home)) return false;
  platform::Bundle::setMain(bundle);
  platform::UserDefaults::resetStandardForTesting();
  core::GlobalVariables::resetForTesting();
  ads::tally::TallyAPI::resetForTesting();
  ads::mediora::MedioraAnalyticsManager::resetForTesting();
  return true;
}

}  // namespace app
