// The command classes that web-app pages can reach, by the class names the pages use.
// A new command class is added here.
#include "webapp/accelerometer_command.h"
#include "webapp/camera.h"
#include "webapp/contacts.h"
#include "webapp/debug_console.h"
#include "webapp/file_command.h"
#include "webapp/location_command.h"
#include "webapp/movie.h"
#include "webapp/network_command.h"
#include "webapp/notification.h"
#include "webapp/sound.h"
#include "webapp/ui_controls.h"
#include "webapp/web_app_command.h"

namespace webapp {

const CommandRegistry& CommandRegistry::standard() {
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    r.add<Accelerometer>("Accelerometer");
    r.add<Bonjour>("Bonjour");
    r.add<Camera>("Camera");
    r.add<Contacts>("Contacts");
    r.add<DebugConsole>("DebugConsole");
    r.add<File>("File");
    r.add<Location>("Location");
    r.add<Map>("Map");
    r.add<Movie>("Movie");
    r.add<Network>("Network");
    r.add<Notification>("Notification");
    r.add<Sound>("Sound");
    r.add<UIControls>("UIControls");
    return r;
  }();
  return registry;
}

}  // namespace webapp
