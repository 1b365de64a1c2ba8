/*
 * Answers a coordinate query from the reverse_geocoder setting rather than a service. start()
 * parses the setting into a placemark stamped with the stored coordinate, then posts the answer to
 * the main run loop under a weak handle. cancel() invalidates that handle, so an answer already
 * posted is dropped.
 */
#include "platform/device/reverse_geocoder.h"

#include <optional>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/device/device_settings.h"

namespace platform {
namespace {

// "locality,area[,country]" with both leading names non-empty; nothing otherwise.
std::optional<Placemark> parsePlacemark(std::string_view text) {
  // Splits at every comma and trims each piece. "Kendal" gives one part and "a,b,c,d" gives four,
  // and both are rejected below; " Harbour Town, Cumbria" gives two.
  std::vector<std::string> parts;
  while (true) {
    const auto comma = text.find(',');
    parts.push_back(trimWhitespaceAndNewlines(std::string(text.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty())
    return std::nullopt;
  Placemark placemark;
  placemark.locality = parts[0];
  placemark.administrativeArea = parts[1];
  if (parts.size() == 3) placemark.country = parts[2];
  return placemark;
}

}  // namespace

void ReverseGeocoder::start() {
  if (querying_) return;
  querying_ = true;
  std::optional<Placemark> placemark =
      parsePlacemark(Settings::shared().get(kReverseGeocoderSetting));
  if (placemark) {
    placemark->latitude = latitude_;
    placemark->longitude = longitude_;
  }
  // The weak handle drops the answer when the geocoder is gone or the query cancelled.
  RunLoop::main().post(weak_.handle(), [this, placemark = std::move(placemark)] {
    // Cleared before the callback, so a start() made from inside the callback is not ignored.
    querying_ = false;
    if (!delegate_) return;
    if (placemark)
      delegate_->reverseGeocoderDidFindPlacemark(*this, *placemark);
    else
      delegate_->reverseGeocoderDidFailWithError(
          *this, Error{std::string(kMKErrorDomain), kMKErrorPlacemarkNotFound, {}});
  });
}

void ReverseGeocoder::cancel() {
  // Resetting the flag lets a later start() run again. Invalidating the handles drops the answer
  // already posted.
  querying_ = false;
  weak_.invalidateHandles();
}

}  // namespace platform
