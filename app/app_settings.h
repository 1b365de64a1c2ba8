// The settings of the app's launch.
//
// Each constant declares one setting (a line of app_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace app {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "app_settings.def"
#undef TESSIVANE_SETTING

}  // namespace app
