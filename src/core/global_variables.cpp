#include "core/global_variables.h"

#include "core/configuration.h"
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
  if (!list) {
    TESSIVANE_DLOG("error initializing global variables is " + error.localizedDescription());
    return;
  }
  // A list that parses but is not shaped as the readers expect is said once, key by key;
  // the app goes on with what it can use (a root that is no dictionary holds nothing).
  for (const std::string& problem : configuration::shapeProblems(*list))
    TESSIVANE_DLOG("global.plist: " + problem);
  if (list->isDictionary()) plist_ = std::move(*list);
}

}  // namespace core
