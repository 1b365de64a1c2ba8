#include "screens/ads_view_controller.h"

#include <memory>

#include "core/global_variables.h"

namespace screens {

AdsViewController::AdsViewController(std::string identifier, AdsViewControllerDelegate* delegate)
    : identifier_(std::move(identifier)), delegate_(delegate) {
  // Asking for the view builds it, as the slot's hosts expect a sized banner at once.
  (void)view();
}

void AdsViewController::loadView() {
  setView(std::make_unique<platform::View>(platform::Rect(0, 0, 320, 50)));
}

bool AdsViewController::isConfigured() {
  const platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  return !configuration["ad_type"].stringValue().empty() &&
         !configuration["ad_tag"].stringValue().empty();
}

}  // namespace screens
