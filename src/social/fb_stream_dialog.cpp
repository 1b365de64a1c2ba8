/*
 * Publishes to the stream by posting a form to the stream page: the session's API key and session
 * key, fixed preview and callback fields, and only those story fields that are set; the page loads
 * in touch display.
 */
#include "social/fb_stream_dialog.h"

#include "social/fb_session.h"

namespace social {

FBStreamDialog::FBStreamDialog(std::shared_ptr<FBSession> session) : FBDialog(std::move(session)) {}

void FBStreamDialog::load() {
  platform::Dictionary post{
      {"api_key", platform::Value(session() ? session()->apiKey() : std::string())},
      {"session_key", platform::Value(session() ? session()->sessionKey() : std::string())},
      {"preview", platform::Value("1")},
      {"callback", platform::Value("fbclient:success")},
      {"cancel", platform::Value("fbclient:cancel")},
  };
  // Pointers to the optional members let a single loop skip each unset field instead of posting an
  // empty value.
  const std::pair<const char*, const std::optional<std::string>*> optional[] = {
      {"attachment", &attachment_}, {"action_links", &actionLinks_},
      {"target_id", &targetId_},    {"user_message_prompt", &userMessagePrompt_},
      {"message", &message_},
  };
  for (const auto& [name, value] : optional) {
    if (*value) post.insert_or_assign(name, platform::Value(**value));
  }
  loadURL(kStreamURL(), "POST", {{"display", platform::Value("touch")}}, post);
}

}  // namespace social
