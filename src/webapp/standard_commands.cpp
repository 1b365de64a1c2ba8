// The command classes that web-app pages can reach, by the class names the pages use.
// A new command class is added here.
#include "webapp/camera.h"
#include "webapp/debug_console.h"
#include "webapp/file_command.h"
#include "webapp/web_app_command.h"

namespace webapp {

const CommandRegistry& CommandRegistry::standard() {
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    r.add<Camera>("Camera");
    r.add<DebugConsole>("DebugConsole");
    r.add<File>("File");
    return r;
  }();
  return registry;
}

}  // namespace webapp
