// screens::ShareScreenFactory: how the story page and the in-app browser get the modal
// share screen for Twitter (service 0) or Facebook (service 1).
//
// The share screen itself belongs to the social code, which the application wires in by
// installing a factory (setShared). Until one is installed the share actions offer
// nothing to present and only log. A screen asks the factory once per service and keeps
// what it got, handing it the current link (prepareShare) before each presentation, so a
// kept screen shares the page shown now, not the one it was made for.
//
// Ownership: the factory is not owned; whoever installs it clears it (setShared(nullptr))
// before it goes. The screens it makes are shared with the opener that keeps them.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

namespace screens {

struct ShareScreenRequest {
  enum class Service { Twitter = 0, Facebook = 1 };
  Service serviceType = Service::Twitter;
  std::string title;
  std::string url;
  // Facebook only: the app's API key and secret (secrets: never logged) and the story
  // template id (none).
  std::string apiKey;
  std::string apiSecret;
  std::optional<std::string> templateId;
};

class ShareScreenFactory {
 public:
  virtual ~ShareScreenFactory() = default;

  // initWithServiceType:title:url: (Twitter) or
  // initWithServiceType:title:url:apiKey:apiSecret:templateId: (Facebook); null when no
  // screen can be made.
  virtual std::shared_ptr<platform::ViewController> makeShareScreen(
      const ShareScreenRequest& request) = 0;
  // Before any share screen is presented: the title and URL to share this time.
  virtual void prepareShare(platform::ViewController& screen, const std::string& title,
                            const std::string& url) {
    (void)screen;
    (void)title;
    (void)url;
  }
  // Before a Facebook screen is presented: setThumbnailURL:, setDescription: and an empty
  // message text.
  virtual void prepareFacebookShare(platform::ViewController& screen,
                                    const std::string& thumbnailURL,
                                    const std::string& description) = 0;

  static ShareScreenFactory* shared() { return sharedSlot(); }
  static void setShared(ShareScreenFactory* factory) { sharedSlot() = factory; }

 private:
  static ShareScreenFactory*& sharedSlot() {
    static ShareScreenFactory* factory = nullptr;
    return factory;
  }
};

}  // namespace screens
