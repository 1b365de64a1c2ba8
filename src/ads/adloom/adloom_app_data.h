// AdLoomAppData: the app's bundle identifier, name and display name, which every AdLoom ad
// request carries ("pub_data[identifier]", "pub_data[name]", "pub_data[display_name]").
//
// One instance per process (sharedAppData()), read from the main bundle's Info.plist when
// it is made; a value the bundle lacks (or holds as anything but a string) is absent.
//
// Thread safety: sharedAppData() may be called from any thread; the instance is immutable.
#pragma once

#include <optional>
#include <string>

#include "ads/adloom/adloom_singleton.h"

namespace ads::adloom {

class AdLoomAppData {
 public:
  static const AdLoomAppData& sharedAppData();
  // Makes the next sharedAppData() read the main bundle again (tests switch bundles).
  static void resetForTesting();

  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  const std::optional<std::string>& bundleName() const { return bundleName_; }
  const std::optional<std::string>& bundleDisplayName() const { return bundleDisplayName_; }

 private:
  friend class detail::Singleton<AdLoomAppData>;
  AdLoomAppData();

  std::optional<std::string> bundleIdentifier_;
  std::optional<std::string> bundleName_;
  std::optional<std::string> bundleDisplayName_;
};

}  // namespace ads::adloom
