// MedioraAdManager: the public entry point of the Mediora ad client for a host app that
// drives the ad cache itself. Making its shared instance starts the ad server client's
// fetch cycle once per process (house keeping, onboard ads, a fetch attempt 5 s later);
// its operations pass the tracking start on to the tracking manager, and the
// registration of host web views as ad slots and the pause and resume of manual media
// downloads on to the ad server client. It holds no state of its own.
//
// Before sharedInstance() has been called, the registration and media operations do
// nothing, on any instance.
//
// Ownership: the shared instance lives for the process (resetForTesting forgets it).
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui_geometry.h"

namespace platform {
class LocationManager;
class WebView;
}  // namespace platform

namespace ads::mediora {

class MedioraAdManager {
 public:
  // The shared instance; the first call starts the fetch cycle.
  static std::shared_ptr<MedioraAdManager> sharedInstance();
  // The shared instance when there is one, else an ordinary instance.
  static std::shared_ptr<MedioraAdManager> init();

  void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                           platform::LocationManager* locationManager, bool locationTracking);
  void initialize(bool locationTracking);

  void registerWebViewWithSlotSize(platform::Size slotSize, const std::string& slotName,
                                   const std::optional<std::vector<std::string>>& keywords,
                                   const std::optional<std::vector<std::string>>& blockKeywords,
                                   const platform::WebView& webView);
  void registerWebView(std::int32_t slotType, const std::string& slotName,
                       const std::optional<std::vector<std::string>>& keywords,
                       const std::optional<std::vector<std::string>>& blockKeywords,
                       const platform::WebView& webView);
  void pauseMediaDownload();
  void resumeMediaDownload();

  // Forgets the shared instance. Tests only.
  static void resetForTesting();

 private:
  struct Token {};

 public:
  explicit MedioraAdManager(Token) {}
};

}  // namespace ads::mediora
