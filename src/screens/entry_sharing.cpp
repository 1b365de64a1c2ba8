/*
 * Builds the pieces of sharing a story: share flags read from the configuration plist,
 * action-sheet titles filtered by those flags, a Facebook description shortened at a blank, and an
 * HTML mail body. EntrySharing keeps the Twitter and Facebook share screens after first making
 * them from ShareScreenFactory. On each later share it only refreshes their title and link before
 * presenting them again. It also keeps a weak handle on the sheet it showed, so detach() can
 * unhook the owning screen from that sheet and from a mail composer it presented.
 */
#include "screens/entry_sharing.h"

#include "core/global_variables.h"
#include "core/html_entities.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/ui/action_sheet.h"
#include "screens/share_screen_factory.h"
#include "social/social_settings.h"

namespace screens {
namespace {

constexpr std::size_t kFacebookDescriptionLength = 150;

// Escapes XML entities so titles, links and names can sit inside the mail's HTML and attributes.
std::string html(std::string_view text) {
  return core::stringByEncodingXMLEntities(text);
}

}  // namespace

ShareFlags ShareFlags::fromConfiguration() {
  const platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  ShareFlags flags;
  // Without a "configuration" dictionary every flag stays false, so no share entry is offered.
  if (!configuration.isDictionary()) return flags;
  flags.shareTwitter = configuration["share_twitter"].boolValue();
  flags.shareFacebook = configuration["share_facebook"].boolValue();
  flags.shareEmail = configuration["share_email"].boolValue();
  flags.makeFavorite = configuration["favorites_tab"].boolValue();
  return flags;
}

std::vector<std::string> shareSheetTitles(bool weblink, const ShareFlags& flags, bool isSaved) {
  return platform::buttonTitlesWhereShown({
      {std::string(kViewInBrowserTitle), weblink},
      {std::string(kShareOnTwitterTitle), flags.shareTwitter},
      {std::string(kShareOnFacebookTitle), flags.shareFacebook},
      {std::string(kSendInEmailTitle), flags.shareEmail},
      {std::string(isSaved ? kRemoveFromFavoritesTitle : kAddToFavoritesTitle), flags.makeFavorite},
  });
}

std::string facebookDescription(std::string_view formattedDescription) {
  // Length is counted in UTF-16 units, not bytes. For example, a 200-unit text whose last blank
  // among its first 150 units is at 140 becomes those 140 units followed by "...".
  if (platform::utf16Length(formattedDescription) <= kFacebookDescriptionLength)
    return std::string(formattedDescription);
  std::string head = platform::utf16Substring(formattedDescription, 0, kFacebookDescriptionLength);
  std::size_t blank = head.rfind(' ');
  // A long text with no blank in its head is returned whole rather than cut mid-word.
  if (blank == std::string::npos) return std::string(formattedDescription);
  head.resize(blank);
  return head + "...";
}

std::string shareEmailBody(std::string_view title, std::string_view url) {
  const std::string appName =
      platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName").stringValue();
  std::string body = "I thought you would find this interesting:<br /><br />" + html(title) +
                     " - <a href=\"" + html(url) + "\">" + html(url) +
                     "</a><br /><br />Shared from " + html(appName);
  // The credit line reads "publisher_site_url" from Settings only when the plist's top-level
  // `is_brevora_publish` flag is set; otherwise it ends with the plain sentence.
  if (core::GlobalVariables::getPlist()["is_brevora_publish"].boolValue()) {
    const std::string site = platform::Settings::shared().get(social::kPublisherURLSetting);
    body += ", an iPhone app made with <a href=\"" + html(site) + "\">" + html(site) + "</a>.";
  } else {
    body += ", an iPhone app.";
  }
  return body;
}

void EntrySharing::showSheet(platform::View* view, platform::ActionSheetDelegate* delegate,
                             std::vector<std::string> titles) {
  auto sheet =
      platform::ActionSheet::create("", delegate, std::string(kCancelTitle), "", std::move(titles));
  // Only a weak handle is kept, so this object never keeps a dismissed sheet alive. detach() can
  // still reach the sheet while it exists.
  sheet_ = sheet;
  sheet->showInView(view);
}

void EntrySharing::detach(platform::ViewController& presenter,
                          const platform::ActionSheetDelegate* sheetDelegate,
                          const platform::MailComposeViewControllerDelegate* mailDelegate) {
  // The delegate is cleared only while it still points at the caller, so a sheet now serving
  // another delegate is left alone.
  if (auto sheet = sheet_.lock(); sheet && sheet->delegate() == sheetDelegate)
    sheet->setDelegate(nullptr);
  // Only a mail composer shown modally over `presenter` is considered. As with the sheet, its
  // delegate is cleared only while it is the caller's.
  if (auto* composer =
          dynamic_cast<platform::MailComposeViewController*>(presenter.modalViewController().get());
      composer && composer->mailComposeDelegate() == mailDelegate)
    composer->setMailComposeDelegate(nullptr);
}

bool EntrySharing::shareOnTwitter(platform::ViewController& presenter, const std::string& title,
                                  const std::string& url) {
  ShareScreenFactory* factory = ShareScreenFactory::shared();
  if (!factory) {
    platform::log("no share screen for Twitter in this app");
    return false;
  }
  // The share screen is made once with the first title and link. Later shares reuse it, and
  // prepareShare() gives it the current story each time.
  if (!twitterShareController_) {
    twitterShareController_ = factory->makeShareScreen(
        {ShareScreenRequest::Service::Twitter, title, url, {}, {}, std::nullopt});
    // A factory that cannot make the screen leaves the slot empty, so the next tap tries again.
    if (!twitterShareController_) return false;
  }
  factory->prepareShare(*twitterShareController_, title, url);
  return presenter.presentModalViewController(twitterShareController_, true);
}

bool EntrySharing::shareOnFacebook(platform::ViewController& presenter, const std::string& title,
                                   const std::string& url, const std::string& thumbnailURL,
                                   std::string_view formattedDescription) {
  ShareScreenFactory* factory = ShareScreenFactory::shared();
  if (!factory) {
    platform::log("no share screen for Facebook in this app");
    return false;
  }
  if (!facebookShareController_) {
    const platform::Settings& settings = platform::Settings::shared();
    // The Facebook API key and secret from Settings are used only here, when the screen is first
    // made.
    facebookShareController_ = factory->makeShareScreen(
        {ShareScreenRequest::Service::Facebook, title, url, settings.get(kFacebookApiKeySetting),
         settings.get(kFacebookApiSecretSetting), std::nullopt});
    if (!facebookShareController_) return false;
  }
  factory->prepareShare(*facebookShareController_, title, url);
  // The thumbnail and shortened description are handed over on every share, not only when the
  // screen is made.
  factory->prepareFacebookShare(*facebookShareController_, thumbnailURL,
                                facebookDescription(formattedDescription));
  return presenter.presentModalViewController(facebookShareController_, true);
}

bool EntrySharing::sendInEmail(platform::ViewController& presenter,
                               platform::MailComposeViewControllerDelegate* delegate,
                               const std::string& title, const std::string& url) {
  // A device without a mail account has no composer to show.
  if (!platform::MailComposeViewController::canSendMail()) return false;
  // A fresh composer is made for each mail; the presenter's modal slot keeps it alive while it is
  // up.
  auto composer = std::make_shared<platform::MailComposeViewController>();
  composer->setMailComposeDelegate(delegate);
  composer->setSubject(title);
  composer->setMessageBody(shareEmailBody(title, url), true);
  return presenter.presentModalViewController(std::move(composer), true);
}

}  // namespace screens
