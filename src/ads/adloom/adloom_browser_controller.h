// AdLoomBrowserController: the in-app browser of AdLoom landing pages. For now only the
// names of its toolbar icons, which an ad request makes sure are in the image cache
// before it asks for an ad.
//
// Thread safety: browserIcons() may be called from any thread.
#pragma once

#include <array>
#include <string_view>

namespace ads::adloom {

class AdLoomBrowserController {
 public:
  AdLoomBrowserController() = delete;

  // The toolbar's icons, in the order they are fetched.
  [[nodiscard]] static constexpr std::array<std::string_view, 4> browserIcons() {
    return {"back", "back_disable", "forward", "forward_disable"};
  }
};

}  // namespace ads::adloom
