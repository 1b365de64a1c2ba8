// webapp::Location: the device's position and compass heading for the page.
//
//   gap://Location.startLocation?distanceFilter=<metres>&desiredAccuracy=<metres>
//   gap://Location.stopLocation   gap://Location.startHeading   gap://Location.stopHeading
//
// Positions are answered with navigator.geolocation.setLocation({...}), headings with
// navigator.compass.setHeading({...}); with location services off, startLocation answers
// navigator.geolocation.setError({ 'code': 1, ... }). A failure stops position updates
// and is answered with navigator.compass.setError("...") for a heading failure (code 3),
// navigator.geolocation.setError("...") for any other.
//
// Ownership: the command owns its location manager and is its delegate.
// Thread safety: main thread only; updates arrive on the main run loop.
#pragma once

#include "platform/device/location_manager.h"
#include "webapp/web_app_command.h"

namespace webapp {

class Location : public WebAppCommand, public platform::LocationManagerDelegate {
 public:
  Location(platform::WebView& webView, WebAppDelegate& gapDelegate, platform::Value settings);
  ~Location() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void startLocation(const CommandArguments& arguments, const CommandOptions& options);
  void stopLocation(const CommandArguments& arguments, const CommandOptions& options);
  void startHeading(const CommandArguments& arguments, const CommandOptions& options);
  void stopHeading(const CommandArguments& arguments, const CommandOptions& options);

  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const platform::Location* oldLocation) override;
  void didUpdateHeading(platform::LocationManager& manager,
                        const platform::Heading& heading) override;
  void didFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

  // The platform accuracy for a desired accuracy in metres.
  static double accuracyFor(std::int64_t metres);
  // The script that hands `location` to the page.
  static std::string locationScript(const platform::Location& location);

  platform::LocationManager& locationManager() { return locationManager_; }
  bool locationStarted() const { return locationStarted_; }
  bool headingStarted() const { return headingStarted_; }

 private:
  static bool headingSupported();

  platform::LocationManager locationManager_;
  bool locationStarted_ = false;
  bool headingStarted_ = false;
};

}  // namespace webapp
