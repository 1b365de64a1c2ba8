// The settings of the content screens.
//
// Each constant declares one setting (a line of screens_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace screens {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "screens/screens_settings.def"
#undef TESSIVANE_SETTING

}  // namespace screens
