// AdLoomModalHelper: how AdLoom pages take the screen from the app. For now only the check
// an ad request makes of the app's presenting controller.
//
// Thread safety: main thread only.
#pragma once

namespace platform {
class ViewController;
}

namespace ads::adloom {

class AdLoomModalHelper {
 public:
  AdLoomModalHelper() = delete;

  // Whether `controller` can present AdLoom pages: any view controller can, so only a
  // missing one is refused.
  [[nodiscard]] static bool isValidViewController(const platform::ViewController* controller) {
    return controller != nullptr;
  }
};

}  // namespace ads::adloom
