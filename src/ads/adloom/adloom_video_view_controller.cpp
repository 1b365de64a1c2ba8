#include "ads/adloom/adloom_video_view_controller.h"

#include <optional>
#include <string>

#include "platform/base/bundle.h"
#include "platform/base/string_utils.h"
#include "platform/device/audio_session.h"

namespace ads::adloom {

int AdLoomVideoViewController::audioRoute() {
  // The session needs no set-up here before its route can be read.
  std::optional<std::string> route;
  if (platform::AudioSession::sharedInstance().currentRoute(&route) != 0 || !route) return 0;
  if (*route == "Speaker") return 0;
  if (*route == "Headphone" || *route == "Headset") return 1;
  if (route->empty()) return 2;
  return 4;
}

bool AdLoomVideoViewController::hasNewMovieAPI() {
  // The platform's movie player has the one, newer interface; only an app built against
  // an older SDK asks for the older behaviour.
  const auto sdkName =
      platform::Bundle::main().objectForInfoDictionaryKey("DTSDKName").asString();
  if (!sdkName) return true;
  const std::size_t firstDigit = sdkName->find_first_of("0123456789");
  if (firstDigit == std::string_view::npos) return true;
  return platform::compareVersions(sdkName->substr(firstDigit), "3.2") >= 0;
}

}  // namespace ads::adloom
