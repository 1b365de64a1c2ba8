/*
 * Builds the reason suffix: domain "net", code 7 gives " (net 7)".
 */
#include "ads/slot/ad_slot_network.h"

namespace ads::slot {

std::string errorSuffix(const platform::Error& error) {
  return " (" + error.domain + " " + std::to_string(error.code) + ")";
}

}  // namespace ads::slot
