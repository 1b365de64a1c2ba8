// A window whose root screen presents the screen under test modally, as the story page,
// the browser and the Ning profile present theirs. Going, it takes the keyboard back,
// dismisses what is still presented and clears the window and the alert list.
//
// Header-only: only test programs that link the ui library include it.
#pragma once

#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

namespace testsupport {

struct ModalHost {
  ModalHost() {
    platform::AlertView::clearShownAlerts();
    window.setRootViewController(&presenter);
    window.makeKeyAndVisible();
  }
  ~ModalHost() {
    if (platform::TextInputView* input = platform::Keyboard::shared().firstResponder())
      (void)input->resignFirstResponder();
    presenter.dismissModalViewControllerAnimated(false);
    window.setRootViewController(nullptr);
    platform::AlertView::clearShownAlerts();
  }
  ModalHost(const ModalHost&) = delete;
  ModalHost& operator=(const ModalHost&) = delete;

  platform::Window window;
  platform::ViewController presenter;
};

}  // namespace testsupport
