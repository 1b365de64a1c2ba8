// The settings of the Mediora client.
//
// Each constant declares one setting (a line of mediora_settings.def); code reads it through
// platform::Settings::shared().get(). See platform/base/setting.h.
#pragma once

#include "platform/base/setting.h"

namespace ads::mediora {

#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "ads/mediora/mediora_settings.def"
#undef TESSIVANE_SETTING

}  // namespace ads::mediora
