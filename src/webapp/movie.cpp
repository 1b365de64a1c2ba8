/*
 * Implements the Movie command, which plays a movie file found in the app bundle and watches for
 * the end of playback. perform sends each selector to play or stop. play turns the argument into a
 * bundle file with moviePath and prepares the shared audio session. It then replaces the player
 * and its finish observation, and starts playback. stop sets stopReceived_ and stops the player.
 * movieFinished runs from the finish notification and reads stopReceived_ to decide between ending
 * the observation and replaying.
 */
#include "webapp/movie.h"

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/device/audio_session.h"

namespace webapp {
namespace {

constexpr int kScalingModeAspectFill = 2;
constexpr int kControlStyleDefault = 0;

// Shows the player's content path in log lines, or "(null)" when there is no player.
std::string description(const platform::MoviePlayer* player) {
  return player ? "<MoviePlayer " + player->contentPath().string() + ">" : "(null)";
}

}  // namespace

Movie::~Movie() = default;

bool Movie::perform(std::string_view selector, const CommandArguments& arguments,
                    const CommandOptions& options) {
  // Maps selector strings to member functions. performFrom picks the entry that matches the
  // selector, so any other selector never reaches play or stop.
  static constexpr Method<Movie> kMethods[] = {{"play:withDict:", &Movie::play},
                                               {"stop:withDict:", &Movie::stop}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

// The last slash splits the argument into folder and file. For "media/intro.mov", folder is
// "media" and file is "intro.mov", and the later dot split gives name "intro" and type "mov".
std::optional<std::filesystem::path> Movie::moviePath(std::string_view argument) {
  const auto slash = argument.rfind('/');
  const std::string_view file =
      slash == std::string_view::npos ? argument : argument.substr(slash + 1);
  const std::string_view folder = slash == std::string_view::npos ? "" : argument.substr(0, slash);
  // Checks every slash-separated segment. Only a segment that is exactly ".." refuses the path, so
  // "../x.mov" is refused but "a..b/x.mov" is not.
  for (std::string_view rest = argument; !rest.empty();) {
    const auto end = rest.find('/');
    if (rest.substr(0, end) == "..") return std::nullopt;
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  // An argument that ends in a slash, such as "media/", names no file.
  if (file.empty()) return std::nullopt;
  const auto dot = file.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? file : file.substr(0, dot);
  const std::string_view type = dot == std::string_view::npos ? "" : file.substr(dot + 1);
  const platform::Bundle& bundle = platform::Bundle::main();
  // A path with a folder is looked up in that folder first, and at the bundle's top level only
  // when that fails.
  if (!folder.empty()) {
    if (auto path = bundle.pathForResource(name, type, folder)) return path;
  }
  return bundle.pathForResource(name, type);
}

void Movie::play(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) {
    platform::log("Movie.play: Missing 1st parameter.");
    return;
  }
  auto path = moviePath(arguments[0]);
  if (!path) {
    platform::log("Can't find filename " + platform::logExcerpt(arguments[0]) +
                  " in the app bundle");
    return;
  }
  auto& session = platform::AudioSession::sharedInstance();
  // A nonzero status from initialize or from addRouteChangeListener ends play before any player is
  // created, so the previous player keeps running.
  if (const platform::OSStatus status =
          session.initialize([] { platform::log("Movie: interruptionListener"); })) {
    platform::log("ERROR INITIALIZING AUDIO SESSION! " + std::to_string(status) + "\n");
    return;
  }
  (void)session.setCategory(platform::kAudioSessionCategoryAmbient);
  if (const platform::OSStatus status =
          session.addRouteChangeListener([] { platform::log("Movie: audio prop Listener"); })) {
    platform::log("ERROR Adding Property Listener " + std::to_string(status) + "\n");
    return;
  }

  finished_.reset();
  theMovie_ = std::make_unique<platform::MoviePlayer>(*path);
  platform::log("theMovie description = " + description(theMovie_.get()));
  theMovie_->setScalingMode(kScalingModeAspectFill);
  theMovie_->setControlStyle(kControlStyleDefault);
  // The observation is a member: it ends before the command does.
  finished_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), theMovie_.get(),
      [this](const platform::Notification&) { movieFinished(); });
  theMovie_->play();
}

void Movie::stop(const CommandArguments&, const CommandOptions&) {
  platform::log("Stop the movie!");
  stopReceived_ = true;
  platform::log("theMovie description = " + description(theMovie_.get()));
  if (theMovie_) theMovie_->stop();
  platform::log("Finished stopping the movie.");
}

void Movie::movieFinished() {
  platform::log("myMovieFinishedCallback");
  platform::log("myMovie description = " + description(theMovie_.get()) +
                ", theMovie description = " + description(theMovie_.get()) +
                ", stopReceived = " + std::to_string(stopReceived_ ? 1 : 0));
  // After a stop command, a finishing movie is stopped again and its observation released, so no
  // more finish callbacks run.
  if (stopReceived_) {
    theMovie_->stop();
    finished_.reset();
    return;
  }
  // Replays only when repeat_ is set.
  if (repeat_) theMovie_->play();
}

}  // namespace webapp
