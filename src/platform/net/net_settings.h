// The settings of networking.
//
// Each constant declares one setting (a line of net_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace platform {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "platform/net/net_settings.def"
#undef TESSIVANE_SETTING

}  // namespace platform
