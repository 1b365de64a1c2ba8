// The settings of the device substitutes.
//
// Each constant declares one setting (a line of device_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace platform {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "platform/device/device_settings.def"
#undef TESSIVANE_SETTING

}  // namespace platform
