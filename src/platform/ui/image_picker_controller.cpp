/*
 * Gives the picker its source availability from settings, and actions that forward a pick or a
 * cancel to the delegate. When the picker appears, it also picks the file named by a setting on
 * its own. A pick flows from pickImage to pickMedia to the delegate's didFinishPickingMedia, whose
 * default passes on the edited image when there is one, else the original.
 */
#include "platform/ui/image_picker_controller.h"

#include <span>
#include <string>

#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/ui/ui_settings.h"

namespace platform {
namespace {

// A picture larger than this is no photo a user would pick.
constexpr std::size_t kMaxPickedFileBytes = std::size_t{64} << 20;

}  // namespace

void ImagePickerControllerDelegate::imagePickerControllerDidFinishPickingMedia(
    ImagePickerController& picker, const PickedMedia& info) {
  // A non-null edited image wins over the original.
  const auto& image = info.editedImage ? info.editedImage : info.originalImage;
  imagePickerControllerDidFinishPickingImage(picker, image, info);
}

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType source) {
  switch (source) {
    case ImagePickerSourceType::Camera:
      return Settings::shared().get(kImagePickerCameraSetting);
    case ImagePickerSourceType::PhotoLibrary:
    case ImagePickerSourceType::SavedPhotosAlbum:
      return Settings::shared().get(kImagePickerLibrarySetting);
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void ImagePickerController::pickImage(std::shared_ptr<const Image> image) {
  PickedMedia info;
  info.originalImage = image;
  // With editing allowed, the edited image is the same picture; originalImage was copied before
  // this move.
  if (allowsEditing_) info.editedImage = std::move(image);
  pickMedia(info);
}

void ImagePickerController::pickMedia(const PickedMedia& info) {
  // With no delegate, the pick is dropped.
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, info);
}

void ImagePickerController::cancel() {
  if (delegate_) delegate_->imagePickerControllerDidCancel(*this);
}

void ImagePickerController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  std::string path = Settings::shared().get(kImagePickerFileSetting);
  // An empty setting means nothing is picked automatically.
  if (path.empty()) return;
  // The user picks after the picker is up, never inside its presentation.
  RunLoop::current().post(WeakHandle(alive_), [this, path] {
    Error error;
    // The read is limited to kMaxPickedFileBytes; a failed read sets error.
    auto bytes = readWholeFile(path, &error, kMaxPickedFileBytes);
    std::shared_ptr<const Image> image;
    if (bytes) {
      image = Image::imageWithData(bytesOf(*bytes), std::filesystem::path(path).filename().string(),
                                   &error);
    }
    // A failed read or a failed decode both end here, with error set, and the picker cancels
    // instead of picking.
    if (!image) {
      log("ImagePickerController: cannot pick " + path + ": " + error.localizedDescription());
      cancel();
      return;
    }
    pickImage(std::move(image));
  });
}

}  // namespace platform
