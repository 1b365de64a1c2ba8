// MMResourceExpander: the Mediora client's built-in pictures by file name
// (mm_resource_images.h), decoded from their Base64 text the first time each is asked for
// and kept for the expander's life. The in-ad browser, the promo slider and the
// interstitial close button make one, ask it for what they draw and let it go.
//
// Ownership: the decoded bytes belong to the expander; a pointer handed out stays valid
// while the expander lives.
// Thread safety: one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace ads::mediora {

class MMResourceExpander {
 public:
  MMResourceExpander();

  // The picture's file bytes ("closebtn.png"), or null for a name it does not hold or a
  // text that does not decode (nothing is kept then).
  const platform::Data* dataForKey(std::string_view fileName);

 private:
  std::map<std::string_view, std::string_view, std::less<>> resourceStrings_;
  std::map<std::string, platform::Data, std::less<>> resourceData_;
};

}  // namespace ads::mediora
