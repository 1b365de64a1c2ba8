// webapp::Camera: the command that lets a page take a photo or pick one from the library
// and receive it as Base64 text of a JPEG image.
//
//   gap://Camera.getPicture/<success function>[/<error function>]?sourceType=1&quality=80
//
// sourceType is the platform's image source (0 photo library, 1 camera, 2 saved photos;
// default 1); quality is the JPEG quality from 0 to 100 (default 100). The picker is
// presented from the app's root screen; a picked image is answered with
// `<success function>("<Base64 JPEG>");`, a cancel with nothing. The error function is
// kept but never called. Function names must be plain JavaScript names (dotted paths
// allowed): anything else is refused, since the name becomes code in the page.
//
// Ownership: the command owns its one picker (made on first use, reused) and is its
// delegate; the picker's delegate is cleared when the command goes.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image_picker_controller.h"
#include "webapp/web_app_command.h"

namespace webapp {

class CameraPicker : public platform::ImagePickerController {
 public:
  std::string_view className() const override { return "CameraPicker"; }

  std::string successCallback;
  std::string errorCallback;
  std::uint32_t quality = 100;
  std::string postUrl;  // unused
};

class Camera : public WebAppCommand, public platform::ImagePickerControllerDelegate {
 public:
  using WebAppCommand::WebAppCommand;
  ~Camera() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void getPicture(const CommandArguments& arguments, const CommandOptions& options);

  void imagePickerControllerDidFinishPickingMedia(platform::ImagePickerController& picker,
                                                  const platform::PickedMedia& info) override;
  void imagePickerControllerDidCancel(platform::ImagePickerController& picker) override;

  const std::shared_ptr<CameraPicker>& pickerController() const { return pickerController_; }

 private:
  std::shared_ptr<CameraPicker> pickerController_;
};

}  // namespace webapp
