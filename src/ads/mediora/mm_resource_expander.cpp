/*
 * Decodes each built-in picture's Base64 text on the first request for it and keeps the bytes,
 * handing out pointers into its own cache.
 */
#include "ads/mediora/mm_resource_expander.h"

#include "ads/mediora/mm_base64.h"
#include "ads/mediora/mm_resource_images.h"

namespace ads::mediora {

MMResourceExpander::MMResourceExpander() {
  for (const auto& image : kResourceImages) resourceStrings_.emplace(image.fileName, image.base64);
}

const platform::Data* MMResourceExpander::dataForKey(std::string_view fileName) {
  if (auto cached = resourceData_.find(fileName); cached != resourceData_.end())
    return &cached->second;
  const auto text = resourceStrings_.find(fileName);
  if (text == resourceStrings_.end()) return nullptr;
  auto bytes = MMBase64::dataWithBase64EncodedString(text->second);
  if (!bytes) return nullptr;
  // Nodes of std::map stay put on insert, so the returned pointer stays valid while the expander
  // lives. A failed decode stores nothing and is tried again on the next request.
  return &resourceData_.emplace(std::string(fileName), std::move(*bytes)).first->second;
}

}  // namespace ads::mediora
