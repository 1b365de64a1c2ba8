#include "screens/webpage_view_controller.h"

namespace screens {

void WebpageViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  urlLabel_ = view()->addSubview(
      std::make_unique<platform::Label>(platform::Rect(0, 0, view()->frame().width(), 44)));
  urlLabel_->setText(loadedURL_);
}

void WebpageViewController::showWebPageView() {
  loadedURL_ = entryURL_;
  (void)view();
  urlLabel_->setText(loadedURL_);
}

}  // namespace screens
