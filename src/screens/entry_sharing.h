// screens::EntrySharing: what the story page and the in-app browser share when the person
// picks an entry of their action sheet: the Twitter and Facebook share screens (made once
// per screen and presented again), the mail composer with the story's HTML body, and the
// sheet's button titles chosen by the app's configuration.
//
// Settings: the Facebook API key and secret ("facebook_api_key", "facebook_api_secret";
// secrets, never logged) and the app-building service's site that a published app's mail
// credits ("publisher_site_url").
//
// Ownership: the opener owns its EntrySharing and the share screens in it; the modal slot
// of the presenter keeps a presented screen alive while it is up.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/action_sheet.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/view_controller.h"
#include "screens/screens_settings.h"

namespace screens {

inline constexpr std::string_view kViewInBrowserTitle = "View in Browser";
inline constexpr std::string_view kShareOnTwitterTitle = "Share on Twitter";
inline constexpr std::string_view kShareOnFacebookTitle = "Share on Facebook";
inline constexpr std::string_view kSendInEmailTitle = "Send in Email";
inline constexpr std::string_view kAddToFavoritesTitle = "Add to Favorites";
inline constexpr std::string_view kRemoveFromFavoritesTitle = "Remove from Favorites";
inline constexpr std::string_view kCancelTitle = "Cancel";

// The share entries the configuration switches on ("configuration" section: share_twitter,
// share_facebook, share_email, favorites_tab); all off without that section.
struct ShareFlags {
  bool shareTwitter = false;
  bool shareFacebook = false;
  bool shareEmail = false;
  bool makeFavorite = false;
  static ShareFlags fromConfiguration();
};

// The sheet's other-button titles, in order: "View in Browser" (when `weblink`), the
// Twitter, Facebook and e-mail entries, then "Remove from Favorites" for a saved entry or
// "Add to Favorites".
std::vector<std::string> shareSheetTitles(bool weblink, const ShareFlags& flags, bool isSaved);

// The description handed to Facebook: the text itself up to 150 characters; a longer one
// is cut before the last blank among its first 150 characters and gets "..."; a longer
// one with no blank there is handed on whole.
std::string facebookDescription(std::string_view formattedDescription);

// The HTML body of the "Send in Email" message; title, link and app name are escaped.
// A published app (top-level `is_brevora_publish`) credits the app-building service.
std::string shareEmailBody(std::string_view title, std::string_view url);

class EntrySharing {
 public:
  EntrySharing() = default;
  EntrySharing(const EntrySharing&) = delete;
  EntrySharing& operator=(const EntrySharing&) = delete;

  // "Share on Twitter": presents the Twitter share screen over `presenter`, made on first
  // use with `title` and `url`. False when there is no share screen to present.
  bool shareOnTwitter(platform::ViewController& presenter, const std::string& title,
                      const std::string& url);
  // "Share on Facebook": as above, with the app's Facebook keys; the screen is given the
  // thumbnail URL and the shortened description each time.
  bool shareOnFacebook(platform::ViewController& presenter, const std::string& title,
                       const std::string& url, const std::string& thumbnailURL,
                       std::string_view formattedDescription);
  // "Send in Email": presents a mail composer with the story's subject and HTML body.
  // False (nothing presented) when this device cannot send mail.
  static bool sendInEmail(platform::ViewController& presenter,
                          platform::MailComposeViewControllerDelegate* delegate,
                          const std::string& title, const std::string& url);

  // Shows an action sheet with an empty title, the share entries `titles` and "Cancel"
  // in `view`.
  void showSheet(platform::View* view, platform::ActionSheetDelegate* delegate,
                 std::vector<std::string> titles);
  // For the owning screen as it goes: the sheet it shows and the mail composer it
  // presents no longer call it.
  void detach(platform::ViewController& presenter,
              const platform::ActionSheetDelegate* sheetDelegate,
              const platform::MailComposeViewControllerDelegate* mailDelegate);

  const std::shared_ptr<platform::ViewController>& twitterShareController() const {
    return twitterShareController_;
  }
  const std::shared_ptr<platform::ViewController>& facebookShareController() const {
    return facebookShareController_;
  }

 private:
  std::shared_ptr<platform::ViewController> twitterShareController_;
  std::shared_ptr<platform::ViewController> facebookShareController_;
  std::weak_ptr<platform::ActionSheet> sheet_;
};

}  // namespace screens
