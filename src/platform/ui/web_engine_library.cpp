#include "platform/ui/web_engine_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/base/thread.h"

namespace platform::webengine {

namespace {

void* gLibrary = nullptr;  // written once, under gLoadOnce
std::string gError;        // ditto

std::once_flag gLoadOnce;

#if defined(__SANITIZE_ADDRESS__)
// The leak checker crashes at exit in a process that opened the engine after its start, so
// a sanitizer build loads the engine with each program that shows pages (CMake's
// tessivane_web_engine_upfront) and only finds it here. A program built without it is told
// so at its first page, rather than at its exit.
constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD;
constexpr const char* kNotLoaded =
    "the web engine is not linked into this program, as the sanitizers need "
    "(link tessivane_web_engine_upfront)";
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;
constexpr const char* kNotLoaded = "cannot load " TESSIVANE_WEB_ENGINE_LIBRARY;
#endif

// On the main thread only: what waits for the background load, and whether it has ended.
std::vector<std::function<void()>> gWaiting;
bool gBackgroundStarted = false;
bool gBackgroundEnded = false;

}  // namespace

bool load(std::string* failure) {
  std::call_once(gLoadOnce, [] {
    // Global: the toolkit's own modules (input methods, image loaders) look for it. Now:
    // every function of the engine and its libraries is bound here, off the main thread,
    // rather than at its first call, most of them while the engine starts on the main one.
    gLibrary = dlopen(TESSIVANE_WEB_ENGINE_LIBRARY, kOpenFlags);
    if (!gLibrary) {
      const char* why = (kOpenFlags & RTLD_NOLOAD) ? nullptr : dlerror();
      gError = why ? why : kNotLoaded;
    }
  });
  if (!gLibrary && failure) *failure = gError;
  return gLibrary != nullptr;
}

void loadInBackground(std::function<void()> then) {
  if (gBackgroundEnded) {
    RunLoop::main().post(std::move(then));
    return;
  }
  gWaiting.push_back(std::move(then));
  if (std::exchange(gBackgroundStarted, true)) return;
  RunLoop::main();  // makes this the main thread when none is chosen yet
  Thread::detach([] {
    (void)load(nullptr);
    performOnMainThread(
        [] {
          gBackgroundEnded = true;
          // In the order asked; one that asks again meanwhile is posted after these.
          auto waiting = std::exchange(gWaiting, {});
          for (auto& fn : waiting) fn();
        },
        WaitUntilDone::No);
  });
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
