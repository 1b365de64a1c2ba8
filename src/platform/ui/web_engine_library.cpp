#include "platform/ui/web_engine_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform::webengine {

namespace {

void* gLibrary = nullptr;

}  // namespace

bool load(std::string* failure) {
  static std::string error;
  static const bool loaded = [] {
    // Global: the toolkit's own modules (input methods, image loaders) look for it.
    gLibrary = dlopen(TESSIVANE_WEB_ENGINE_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    if (!gLibrary) {
      const char* why = dlerror();
      error = why ? why : "cannot load " TESSIVANE_WEB_ENGINE_LIBRARY;
    }
    return gLibrary != nullptr;
  }();
  if (!loaded && failure) *failure = error;
  return loaded;
}

void* function(const char* name) {
  void* found = gLibrary ? dlsym(gLibrary, name) : nullptr;
  if (!found) {
    // Calling on would jump to nowhere.
    std::fprintf(stderr, "the web engine %s has no function %s\n",
                 gLibrary ? "library" : "is not loaded and", name);
    std::abort();
  }
  return found;
}

}  // namespace platform::webengine
