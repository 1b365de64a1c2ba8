#include "core/global_variables.h"

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace core {

std::mutex& GlobalVariables::classLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<GlobalVariables>& GlobalVariables::instance() {
  static std::unique_ptr<GlobalVariables> shared;
  return shared;
}

platform::Value GlobalVariables::getPlist() {
  std::lock_guard lock(classLock());
  auto& shared = instance();
  if (!shared) shared.reset(new GlobalVariables());
  return shared->plist_;
}

void GlobalVariables::resetForTesting() {
  std::lock_guard lock(classLock());
  instance().reset();
}

GlobalVariables::GlobalVariables() {
  auto path = platform::Bundle::main().pathForResource("global", "plist");
  TESSIVANE_DLOG("## the path is going to be " + (path ? path->string() : std::string("(null)")));
  platform::Error error;
  std::optional<platform::Value> list;
  if (path) {
    list = platform::PropertyList::fromFile(*path, nullptr, &error);
  } else {
    error =
        platform::Error{"NSCocoaErrorDomain",
                        4,
                        {{"NSLocalizedDescription", "global.plist is missing from the bundle"}}};
  }
  if (list) {
    plist_ = std::move(*list);
  } else {
    TESSIVANE_DLOG("error initializing global variables is " + error.localizedDescription());
  }
}

}  // namespace core
