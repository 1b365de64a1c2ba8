/*
 * Keeps one process-wide shared manager in a function-local static slot and forwards each
 * operation either to the analytics manager or to the ad server. sharedInstance fills the slot on
 * its first call and starts the ad server then. init returns the shared manager if it exists, and
 * otherwise a fresh instance that is never stored. The registration and media operations test the
 * slot, not the instance they are called on. So they do nothing until sharedInstance has run,
 * whichever instance makes the call.
 */
#include "ads/mediora/mediora_ad_manager.h"

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"

namespace ads::mediora {

namespace {

// A function-local static, so the slot is built on first use whatever the order of static
// initialisation.
std::shared_ptr<MedioraAdManager>& sharedSlot() {
  static std::shared_ptr<MedioraAdManager> shared;
  return shared;
}

}  // namespace

std::shared_ptr<MedioraAdManager> MedioraAdManager::sharedInstance() {
  auto& shared = sharedSlot();
  if (!shared) {
    // The slot is filled before the server starts, so a later call finds it and starts nothing
    // more. If MedioraAdServer::init answers null, the manager still exists, only without a
    // started server.
    shared = std::make_shared<MedioraAdManager>(Token{});
    if (const auto server = MedioraAdServer::init()) server->start();
  }
  return shared;
}

std::shared_ptr<MedioraAdManager> MedioraAdManager::init() {
  // Never stores what it makes: a manager built on the next line leaves the slot empty, so its
  // forwarding methods stay no-ops until sharedInstance runs.
  if (const auto& shared = sharedSlot()) return shared;
  return std::make_shared<MedioraAdManager>(Token{});
}

void MedioraAdManager::initializeWithAppID(std::optional<std::string> appID,
                                           std::optional<std::string> appVersion,
                                           platform::LocationManager* locationManager,
                                           bool locationTracking) {
  MedioraAnalyticsManager::sharedInstance().initializeWithAppID(
      std::move(appID), std::move(appVersion), locationManager, locationTracking);
}

void MedioraAdManager::initialize(bool locationTracking) {
  MedioraAnalyticsManager::sharedInstance().initialize(locationTracking);
}

void MedioraAdManager::registerWebViewWithSlotSize(
    platform::Size slotSize, const std::string& slotName,
    const std::optional<std::vector<std::string>>& keywords,
    const std::optional<std::vector<std::string>>& blockKeywords, const platform::WebView& webView) {
  // The guard reads the static slot rather than this, so an instance got from init() before
  // sharedInstance() registers nothing.
  if (!sharedSlot()) return;
  if (const auto server = MedioraAdServer::init()) {
    server->prepareWithWebViewWithSize(slotSize, slotName, keywords, blockKeywords, webView);
  }
}

void MedioraAdManager::registerWebView(std::int32_t slotType, const std::string& slotName,
                                       const std::optional<std::vector<std::string>>& keywords,
                                       const std::optional<std::vector<std::string>>& blockKeywords,
                                       const platform::WebView& webView) {
  if (!sharedSlot()) return;
  if (const auto server = MedioraAdServer::init()) {
    server->prepareWithWebView(slotType, slotName, keywords, blockKeywords, webView);
  }
}

void MedioraAdManager::pauseMediaDownload() {
  if (!sharedSlot()) return;
  if (const auto server = MedioraAdServer::init()) server->pauseMediaDownload();
}

void MedioraAdManager::resumeMediaDownload() {
  if (!sharedSlot()) return;
  if (const auto server = MedioraAdServer::init()) server->resumeMediaDownload();
}

// Only empties the slot; the ad server's live instance and fetch cycle are reset separately
// through MedioraAdServer::resetForTesting.
void MedioraAdManager::resetForTesting() { sharedSlot().reset(); }

}  // namespace ads::mediora
