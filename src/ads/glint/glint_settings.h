// The settings of the Glint client.
//
// Each constant declares one setting (a line of glint_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace ads::glint {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "ads/glint/glint_settings.def"
#undef TESSIVANE_SETTING

}  // namespace ads::glint
