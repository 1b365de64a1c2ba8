// platform::ImagePickerController: the screen on which the user takes a photo or picks
// one from the library, as a modal view controller.
//
// There is no camera and no photo library here: which sources exist comes from settings
// ("image_picker_camera" true makes the camera available; the photo library and the saved
// photos album are available unless "image_picker_library" is false), and the picture the
// user "picks" is supplied by a test (pickImage, pickMedia, cancel) or by the setting
// "image_picker_file", the path of a PNG or JPEG file that the picker picks by itself on
// the run-loop turn after it appears.
//
// The delegate hears the outcome as the platform reports it: didFinishPickingMedia with
// the media information; its default implementation hands the picked image (the edited
// one when editing is allowed, else the original) to didFinishPickingImage, so a
// delegate overrides whichever form it wants. The picker does not dismiss itself: the
// delegate does.
//
// Ownership: the delegate is not owned; its owner clears it (or outlives the picker).
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/view_controller.h"

namespace platform {

// As the platform numbers them.
enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

inline constexpr const char* kMediaTypeImage = "public.image";
inline constexpr const char* kMediaTypeMovie = "public.movie";

// What the user picked.
struct PickedMedia {
  std::string mediaType = kMediaTypeImage;
  std::shared_ptr<const Image> originalImage;
  // Only when the picker allows editing.
  std::shared_ptr<const Image> editedImage;
};

class ImagePickerController;

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMedia(ImagePickerController& picker,
                                                          const PickedMedia& info);
  virtual void imagePickerControllerDidFinishPickingImage(
      ImagePickerController& picker, const std::shared_ptr<const Image>& image,
      const PickedMedia& editingInfo) {
    (void)picker;
    (void)image;
    (void)editingInfo;
  }
  virtual void imagePickerControllerDidCancel(ImagePickerController& picker) { (void)picker; }
};

class ImagePickerController : public ViewController {
 public:
  ImagePickerController() = default;
  std::string_view className() const override { return "ImagePickerController"; }

  static bool isSourceTypeAvailable(ImagePickerSourceType source);

  ImagePickerSourceType sourceType() const { return sourceType_; }
  void setSourceType(ImagePickerSourceType source) { sourceType_ = source; }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool v) { allowsEditing_ = v; }
  ImagePickerControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(ImagePickerControllerDelegate* delegate) { delegate_ = delegate; }

  // The user's actions. pickImage fills the media information from one image (the
  // edited image is the same picture when editing is allowed).
  void pickImage(std::shared_ptr<const Image> image);
  void pickMedia(const PickedMedia& info);
  void cancel();

  void viewDidAppear(bool animated) override;

 private:
  ImagePickerSourceType sourceType_ = ImagePickerSourceType::PhotoLibrary;
  bool allowsEditing_ = false;
  ImagePickerControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace platform
