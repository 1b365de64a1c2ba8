// The settings of the Tally client.
//
// Each constant declares one setting (a line of tally_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace ads::tally {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "ads/tally/tally_settings.def"
#undef TESSIVANE_SETTING

}  // namespace ads::tally
