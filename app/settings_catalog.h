// app::declaredSettings(): every machine setting the app reads, as its libraries declare
// them (each library's settings list, `<library>_settings.def`). The start checks the
// settings it is given against it, and a test holds the README's table of settings to it.
//
// A library that gets a settings list of its own adds one #include line for it in
// settings_catalog.cpp.
//
// Thread safety: a constant; any thread.
#pragma once

#include <span>

#include "platform/base/setting.h"

namespace app {

std::span<const platform::SettingDeclaration> declaredSettings();

}  // namespace app
