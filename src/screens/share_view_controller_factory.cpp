/*
 * Builds social::ShareViewController screens from a ShareScreenRequest and hands them each new
 * link. makeShareScreen converts the service enum to its number and the optional template id to an
 * integer. The prepare calls change only screens of that class and ignore any other controller.
 */
#include "screens/share_view_controller_factory.h"

#include <cstdlib>

#include "social/share_view_controller.h"

namespace screens {

std::shared_ptr<platform::ViewController> ShareViewControllerFactory::makeShareScreen(
    const ShareScreenRequest& request) {
  // No template id gives 0; strtoll reads the leading digits, so text with no leading digits also
  // gives 0.
  const std::int64_t templateId =
      request.templateId ? std::strtoll(request.templateId->c_str(), nullptr, 10) : 0;
  return std::make_shared<social::ShareViewController>(
      static_cast<std::int32_t>(request.serviceType), request.title, request.url, request.apiKey,
      request.apiSecret, templateId);
}

void ShareViewControllerFactory::prepareShare(platform::ViewController& screen,
                                              const std::string& title, const std::string& url) {
  // The dynamic_cast leaves controllers that the social code did not make unchanged.
  if (auto* share = dynamic_cast<social::ShareViewController*>(&screen)) {
    share->setLinkTitle(title);
    share->setLinkUrl(url);
  }
}

void ShareViewControllerFactory::prepareFacebookShare(platform::ViewController& screen,
                                                      const std::string& thumbnailURL,
                                                      const std::string& description) {
  if (auto* share = dynamic_cast<social::ShareViewController*>(&screen)) {
    share->setThumbnailURL(thumbnailURL);
    share->setDescription(description);
    // The message text is emptied by the screen's own set-up at each presentation.
  }
}

}  // namespace screens
