// webapp::DebugConsole: the command that writes a page's messages to the app's log.
//
//   gap://DebugConsole.log/<message>?logLevel=WARN   logs "[WARN] <message>"
//
// The level defaults to "INFO"; a call without a message logs nothing.
// Thread safety: main thread only.
#pragma once

#include "webapp/web_app_command.h"

namespace webapp {

class DebugConsole : public WebAppCommand {
 public:
  using WebAppCommand::WebAppCommand;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void log(const CommandArguments& arguments, const CommandOptions& options);
};

}  // namespace webapp
