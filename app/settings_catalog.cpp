/*
 * Gathers every library's settings list into one constant array at compile time and hands it out
 * as a read-only span.
 */
#include "settings_catalog.h"

namespace app {
namespace {

// Each included .def file writes its entries through TESSIVANE_SETTING; mapping it to
// TESSIVANE_CATALOGUE_SETTING here makes them this array's elements, and the #undef below ends
// that.
#define TESSIVANE_SETTING TESSIVANE_CATALOGUE_SETTING
constexpr platform::SettingDeclaration kDeclaredSettings[] = {
#include "ads/adloom/adloom_settings.def"
#include "ads/glint/glint_settings.def"
#include "ads/marquee/marquee_settings.def"
#include "ads/mediora/mediora_settings.def"
#include "ads/tally/tally_settings.def"
#include "app_settings.def"
#include "core/core_settings.def"
#include "platform/base/base_settings.def"
#include "platform/device/device_settings.def"
#include "platform/net/net_settings.def"
#include "platform/ui/ui_settings.def"
#include "screens/screens_settings.def"
#include "social/social_settings.def"
};
#undef TESSIVANE_SETTING

}  // namespace

std::span<const platform::SettingDeclaration> declaredSettings() {
  return kDeclaredSettings;
}

}  // namespace app
