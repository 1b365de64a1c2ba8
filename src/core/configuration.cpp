#include "core/configuration.h"

namespace core::configuration {

int maxStories(const platform::Value& plist) {
  int stories = plist["configuration"]["max_stories"].intValue();
  return stories == 0 ? 100 : stories;
}

bool hasHeaderImage(const platform::Value& plist) {
  return plist["configuration"].contains("header_image");
}

std::optional<std::string> loginURL(const platform::Value& plist) {
  auto url = plist["configuration"]["login_url"].asString();
  if (!url || url->empty()) return std::nullopt;
  return std::string(*url);
}

}  // namespace core::configuration
