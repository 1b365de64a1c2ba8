/*
 * Handles the page's request for a photo. getPicture checks the callbacks and options, sets up one
 * picker that is made on first use and reused, and presents it modally. As the picker's delegate,
 * the command turns a picked image into a JPEG and calls the page's success function with it as
 * Base64 text. The destructor clears the picker's delegate pointer, because the presenter's shared
 * reference can keep the picker alive after the command is gone.
 */
#include "webapp/camera.h"

#include "codec/base64.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/ui/image.h"
#include "platform/ui/view_controller.h"
#include "webapp/option_readers.h"

namespace webapp {

Camera::~Camera() {
  if (pickerController_) pickerController_->setDelegate(nullptr);
}

bool Camera::perform(std::string_view selector, const CommandArguments& arguments,
                     const CommandOptions& options) {
  // perform looks up the selector in this one-entry table, and performFrom calls the matching
  // member.
  static constexpr Method<Camera> kMethods[] = {{"getPicture:withDict:", &Camera::getPicture}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

void Camera::getPicture(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Camera.getPicture: Missing 1st parameter.");
    return;
  }
  auto source = options.find("sourceType");
  // A missing sourceType gives 1, the camera. The range test runs before the cast, so "7" is
  // logged as not available instead of being cast to an unknown enum value.
  const long long sourceType = source == options.end() ? 1 : leadingInteger(source->second);
  if (sourceType < 0 || sourceType > 2 ||
      !platform::ImagePickerController::isSourceTypeAvailable(
          static_cast<platform::ImagePickerSourceType>(sourceType))) {
    platform::log("Camera.getPicture: source type " + std::to_string(sourceType) +
                  " not available.");
    return;
  }
  // Only the success and error names become code in the page, so only these two are checked. An
  // empty name passes, and an empty success name later means no answer.
  for (std::size_t i = 0; i < arguments.size() && i < 2; ++i) {
    if (!arguments[i].empty() && !isFunctionName(arguments[i])) {
      platform::log("Camera.getPicture: refused a callback that is not a function name");
      return;
    }
  }

  // A reused picker gets its delegate, source, callbacks and quality again on each call, so the
  // latest call's values replace the earlier ones.
  if (!pickerController_) pickerController_ = std::make_shared<CameraPicker>();
  CameraPicker& picker = *pickerController_;
  picker.setDelegate(this);
  picker.setSourceType(static_cast<platform::ImagePickerSourceType>(sourceType));
  picker.successCallback = arguments[0];
  picker.errorCallback = arguments.size() > 1 ? arguments[1] : std::string();
  // quality is clamped to 0..100 with 100 as the default; in the tests "abc" reads as 0.
  picker.quality = integerValueForKey(options, "quality", 100, 0, 100);

  if (platform::ViewController* presenter = appViewController())
    (void)presenter->presentModalViewController(pickerController_, true);
}

void Camera::imagePickerControllerDidFinishPickingMedia(platform::ImagePickerController&,
                                                        const platform::PickedMedia& info) {
  // Media that is not an image, or that has no original image, is ignored.
  if (info.mediaType != platform::kMediaTypeImage || !info.originalImage) return;
  // Held across the dismissal, which drops the presenter's reference.
  std::shared_ptr<CameraPicker> picker = pickerController_;
  // The 0..100 setting becomes the encoder's 0..1 scale; for example, 80 gives 0.8.
  auto jpeg = platform::jpegRepresentation(*info.originalImage, picker->quality / 100.0);
  picker->dismissModalViewControllerAnimated(true);
  if (picker->successCallback.empty()) return;
  // If encoding fails, the page is still called, with an empty literal.
  const std::string base64 = jpeg ? codec::base64Encoding(*jpeg, 0) : std::string();
  writeJavascript(picker->successCallback + "(" + platform::javascriptStringLiteral(base64, '"') +
                  ");");
}

void Camera::imagePickerControllerDidCancel(platform::ImagePickerController& picker) {
  // A cancel only dismisses the picker; neither callback is called.
  picker.dismissModalViewControllerAnimated(true);
}

}  // namespace webapp
