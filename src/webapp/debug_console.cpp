#include "webapp/debug_console.h"

#include "platform/base/log.h"
#include "webapp/option_readers.h"

namespace webapp {
namespace {

// A page's own debug message is worth more of a line than a name it passes: a few
// sentences, not the megabytes a page may send.
constexpr std::size_t kShownBytes = 1000;

}  // namespace

bool DebugConsole::perform(std::string_view selector, const CommandArguments& arguments,
                           const CommandOptions& options) {
  static constexpr Method<DebugConsole> kMethods[] = {{"log:withDict:", &DebugConsole::log}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

void DebugConsole::log(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) return;
  platform::log("[" + platform::logExcerpt(optionOr(options, "logLevel", "INFO")) + "] " +
                platform::logExcerpt(arguments[0], kShownBytes));
}

}  // namespace webapp
