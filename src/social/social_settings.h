// The settings of the login gate and the social services.
//
// Each constant declares one setting (a line of social_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace social {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "social/social_settings.def"
#undef TESSIVANE_SETTING

}  // namespace social
