// NingProfileViewController: the logged-in member's profile on a Ning network: name,
// picture, status message and the year they joined, with buttons to update the status,
// add a blog post, upload a picture and log out.
//
// Each appearance asks the service for the member's profile. The status, blog-post and
// photo buttons present the message screen modally (inside a navigation controller of
// its own); picking a picture first goes through an action sheet ("Choose From Album",
// and "Take Picture" when there is a camera) and the image picker. Logging out pops back
// to the login screen.
//
// The message screen is built elsewhere: it is made through messageScreenFactory(),
// which the message screen's code sets; until one is set the buttons present nothing.
//
// Ownership: the screen owns its service (it is the delegate), the image picker (it is
// its delegate) and the running picture download; all of them die with the screen and
// none calls back after it. The views belong to the screen's view.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/url_download.h"
#include "platform/base/run_loop.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/button.h"
#include "platform/ui/image_picker_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "screens/master_controller.h"
#include "social/ning_domain_service.h"

namespace screens {

// The response of a Ning call that succeeded (its "success" is true). Otherwise nothing,
// once `screen` has shown why: the failure's reason and description, or the service's
// "reason" under "Ning API Error".
std::optional<platform::Value> ningResponseOrAlert(MasterController& screen,
                                                   const social::NingServiceReply& reply);

class NingProfileViewController : public MasterController,
                                  public social::NingDomainServiceDelegate,
                                  public platform::ActionSheetDelegate,
                                  public platform::ImagePickerControllerDelegate {
 public:
  // Makes the message screen for a kind (social::NingUpdateStatusApi, NingAddBlogPostApi,
  // NingAddPhotoApi) with the picked image (null for none).
  using MessageScreenFactory = std::function<std::shared_ptr<platform::ViewController>(
      std::string_view ningApiType, std::shared_ptr<const platform::Image> selectedImage)>;
  static const MessageScreenFactory& messageScreenFactory();
  static void setMessageScreenFactory(MessageScreenFactory factory);

  NingProfileViewController() = default;
  ~NingProfileViewController() override;
  std::string_view className() const override { return "NingProfileViewController"; }

  // The layout (the interface file of the original) and a new service.
  void viewDidLoad() override;
  // Hides the back button and asks for the profile.
  void viewWillAppear(bool animated) override;

  void updateButtonPressed();
  void addBlogPostButtonPressed();
  // uploadPictureButton:
  void uploadPictureButton();
  void logoutButtonPressed();
  // pushMessageModal:image:
  void pushMessageModal(std::string_view type, std::shared_ptr<const platform::Image> image);

  void serviceCallBack(const social::NingServiceReply& reply) override;
  void clickedButtonAtIndex(platform::ActionSheet& sheet, int buttonIndex) override;
  void imagePickerControllerDidFinishPickingImage(
      platform::ImagePickerController& picker, const std::shared_ptr<const platform::Image>& image,
      const platform::PickedMedia& editingInfo) override;
  void imagePickerControllerDidCancel(platform::ImagePickerController& picker) override;

  platform::Button* updateStatusButton() const { return updateStatusButton_; }
  platform::Button* logoutButton() const { return logoutButton_; }
  platform::Button* addBlogPostButton() const { return addBlogPostButton_; }
  // The outlet uploadPictureButton (its action has the same name: uploadPictureButton()).
  platform::Button* uploadPictureButtonOutlet() const { return uploadPictureButtonOutlet_; }
  platform::Label* statusMessageLabel() const { return statusMessageLabel_; }
  platform::Label* usernameLabel() const { return usernameLabel_; }
  platform::Label* memberSinceLabel() const { return memberSinceLabel_; }
  platform::ImageView* profileImageView() const { return profileImageView_; }
  platform::View* statusMessageBackgroundView() const { return statusMessageBackgroundView_; }
  const std::shared_ptr<platform::ImagePickerController>& imagePicker() const {
    return imagePicker_;
  }
  social::NingDomainService* ningService() const { return ningService_.get(); }

 private:
  void showProfile(const platform::Value& entry);

  platform::Button* updateStatusButton_ = nullptr;
  platform::Button* logoutButton_ = nullptr;
  platform::Button* addBlogPostButton_ = nullptr;
  platform::Button* uploadPictureButtonOutlet_ = nullptr;
  std::shared_ptr<platform::ImagePickerController> imagePicker_;
  platform::Label* statusMessageLabel_ = nullptr;
  platform::Label* usernameLabel_ = nullptr;
  platform::Label* memberSinceLabel_ = nullptr;
  platform::ImageView* profileImageView_ = nullptr;
  platform::View* statusMessageBackgroundView_ = nullptr;
  std::unique_ptr<social::NingDomainService> ningService_;
  std::shared_ptr<platform::ActionSheet> pictureSheet_;
  std::unique_ptr<core::URLDownload> profileImageDownload_;
  // Last: its handles expire before the other members go.
  platform::WeakFactory weakFactory_;
};

}  // namespace screens
