// FBStreamDialog: the page that publishes a story to the user's stream, in an FBDialog.
//
// The page is posted with the session's key and the story's fields; fields that are
// not set are left out. Use: make one, set the fields and a delegate, then
// FBDialog::show(std::move(dialog)); the delegate hears dialogDidSucceed (published),
// dialogDidCancel (skipped or closed) or dialogDidFailWithError.
//
// Ownership and threads: as FBDialog.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "social/fb_dialog.h"

namespace social {

class FBStreamDialog : public FBDialog {
 public:
  explicit FBStreamDialog(std::shared_ptr<FBSession> session = nullptr);
  std::string_view className() const override { return "FBStreamDialog"; }

  // The story as JSON text, the action links as JSON text, the id of the profile the
  // story goes to, the prompt above the user's message, and the message in the form.
  const std::optional<std::string>& attachment() const { return attachment_; }
  void setAttachment(std::optional<std::string> v) { attachment_ = std::move(v); }
  const std::optional<std::string>& actionLinks() const { return actionLinks_; }
  void setActionLinks(std::optional<std::string> v) { actionLinks_ = std::move(v); }
  const std::optional<std::string>& targetId() const { return targetId_; }
  void setTargetId(std::optional<std::string> v) { targetId_ = std::move(v); }
  const std::optional<std::string>& userMessagePrompt() const { return userMessagePrompt_; }
  void setUserMessagePrompt(std::optional<std::string> v) { userMessagePrompt_ = std::move(v); }
  const std::optional<std::string>& messageInForm() const { return message_; }
  void setMessageInForm(std::optional<std::string> v) { message_ = std::move(v); }

 protected:
  void load() override;

 private:
  std::optional<std::string> attachment_;
  std::optional<std::string> actionLinks_;
  std::optional<std::string> targetId_;
  std::optional<std::string> userMessagePrompt_;
  std::optional<std::string> message_;
};

}  // namespace social
