// screens::ShareViewControllerFactory: the share screens the story page and the in-app
// browser present are social::ShareViewController, made and handed each new link here.
// The application installs one (ShareScreenFactory::setShared) for its lifetime.
//
// Ownership: the screens it makes are shared with the opener that keeps them.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "screens/share_screen_factory.h"

namespace screens {

class ShareViewControllerFactory : public ShareScreenFactory {
 public:
  std::shared_ptr<platform::ViewController> makeShareScreen(
      const ShareScreenRequest& request) override;
  // The screen composes anew from this link each time it is presented.
  void prepareShare(platform::ViewController& screen, const std::string& title,
                    const std::string& url) override;
  void prepareFacebookShare(platform::ViewController& screen, const std::string& thumbnailURL,
                            const std::string& description) override;
};

}  // namespace screens
