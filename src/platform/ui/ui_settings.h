// The settings of the UI toolkit.
//
// Each constant declares one setting (a line of ui_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace platform {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "platform/ui/ui_settings.def"
#undef TESSIVANE_SETTING

}  // namespace platform
