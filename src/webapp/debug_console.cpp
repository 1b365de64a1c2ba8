#include "webapp/debug_console.h"

#include "platform/base/log.h"
#include "webapp/option_readers.h"

namespace webapp {

bool DebugConsole::perform(std::string_view selector, const CommandArguments& arguments,
                           const CommandOptions& options) {
  static constexpr Method<DebugConsole> kMethods[] = {{"log:withDict:", &DebugConsole::log}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

void DebugConsole::log(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) return;
  platform::log("[" + optionOr(options, "logLevel", "INFO") + "] " + arguments[0]);
}

}  // namespace webapp
