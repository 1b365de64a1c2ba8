// The settings of the application core.
//
// Each constant declares one setting (a line of core_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace core {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "core/core_settings.def"
#undef TESSIVANE_SETTING

}  // namespace core
