// webapp::Movie: plays a movie file of the app bundle full screen.
//
//   gap://Movie.play/<bundle path of the movie>   gap://Movie.stop
//
// The host itself plays "default.mov" at every page load start; a bundle without it only
// logs. The path is looked up in its bundle folder, then at the bundle's top level; a
// path with ".." is refused. Each play sets the audio session to ambient sound and
// replaces the previous player. Once stopped, a finishing movie is stopped and no longer
// watched.
//
// Ownership: the command owns its player and watches only that player's finish.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/base/notification_center.h"
#include "platform/device/movie_player.h"
#include "webapp/web_app_command.h"

namespace webapp {

class Movie : public WebAppCommand {
 public:
  using WebAppCommand::WebAppCommand;
  ~Movie() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void play(const CommandArguments& arguments, const CommandOptions& options);
  void stop(const CommandArguments& arguments, const CommandOptions& options);

  // The bundle file a movie argument names ("media/intro.mov"), or nothing.
  static std::optional<std::filesystem::path> moviePath(std::string_view argument);

  platform::MoviePlayer* theMovie() const { return theMovie_.get(); }
  bool stopReceived() const { return stopReceived_; }

 private:
  void movieFinished();

  std::unique_ptr<platform::MoviePlayer> theMovie_;
  platform::NotificationCenter::Observation finished_;
  bool stopReceived_ = false;
  bool repeat_ = false;  // no command sets it
};

}  // namespace webapp
