#include "ads/adloom/adloom_localizer.h"

#include <system_error>

#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_url_download.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/property_list.h"
#include "platform/base/safe_path.h"
#include "platform/base/user_defaults.h"

namespace ads::adloom {
namespace {

detail::Singleton<AdLoomLocalizer>& singleton() {
  static detail::Singleton<AdLoomLocalizer> holder;
  return holder;
}

// Where the phone raised an exception on reading the language (no array, an empty one, a
// first entry that is no text), the client fell back to English.
std::string readPreferredLanguage() {
  const platform::Value languages = platform::UserDefaults::standard().objectForKey("AppleLanguages");
  if (auto first = languages[std::size_t{0}].asString(); first && languages.isArray())
    return std::string(*first);
  return "en";
}

}  // namespace

AdLoomLocalizer::AdLoomLocalizer()
    : preferredLanguage_(readPreferredLanguage()),
      folder_(platform::AppHome::documents() / "adloom" / "localization_cache" /
              std::string(kAdLoomVersion)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
}

AdLoomLocalizer::~AdLoomLocalizer() = default;

AdLoomLocalizer& AdLoomLocalizer::sharedLocalizer() {
  return singleton().instance();
}

void AdLoomLocalizer::resetForTesting() {
  singleton().reset();
}

std::optional<std::string> AdLoomLocalizer::currentLocale() const {
  const platform::Value value = platform::UserDefaults::standard().objectForKey("AppleLocale");
  auto locale = value.asString();
  if (!locale) return std::nullopt;
  return std::string(*locale);
}

std::optional<std::filesystem::path> AdLoomLocalizer::stringsPathForLanguage(
    std::string_view language) const {
  return platform::childFilePath(folder_, std::string(language) + ".strings");
}

void AdLoomLocalizer::loadStrings() {
  std::lock_guard lock(mutex_);
  if (strings_) return;
  strings_.emplace();
  auto path = stringsPathForLanguage(preferredLanguage_);
  if (!path) return;
  auto list = platform::PropertyList::fromFile(*path, nullptr, nullptr, maxDownloadBytes());
  if (list && list->asDictionary()) strings_ = *list->asDictionary();
}

std::string AdLoomLocalizer::localizedStringForKey(std::string_view key) {
  loadStrings();
  std::lock_guard lock(mutex_);
  auto found = strings_->find(key);
  if (found != strings_->end()) {
    if (auto text = found->second.asString(); text && !text->empty()) return std::string(*text);
  }
  return std::string(key);
}

std::string AdLoomLocalizer::localizedFormat(std::string_view key, std::string_view argument) {
  std::string text = localizedStringForKey(key);
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

void AdLoomLocalizer::downloadResourcesIfNecessary() {
  if (download_) return;  // one download at a time
  auto path = stringsPathForLanguage(preferredLanguage_);
  if (!path) return;  // a language that names no file here has nowhere to go
  std::error_code ec;
  if (std::filesystem::exists(*path, ec) || ec) return;

  download_ = std::make_unique<AdLoomURLDownload>();
  download_->setIdentifier(preferredLanguage_);
  // The localizer owns the download, so it outlives every callback of it.
  download_->setSuccessSelector([this](AdLoomURLDownload& d) { downloadDidFinish(d, true); });
  download_->setFailureSelector([this](AdLoomURLDownload& d) { downloadDidFinish(d, false); });
  download_->loadContentsOfURLAtString(mediaServerURL() + "/static/iphone/i18n/" +
                                       std::string(kAdLoomVersion) + "/" +
                                       AdLoomURLDownload::encodeURL(preferredLanguage_) +
                                       ".strings");
}

void AdLoomLocalizer::downloadDidFinish(AdLoomURLDownload& download, bool succeeded) {
  if (auto path = stringsPathForLanguage(preferredLanguage_)) {
    if (succeeded) {
      (void)platform::writeFileAtomically(*path, download.data());
    } else if (download.error() && download.error()->code == AdLoomURLDownload::kCodeServerError) {
      // The server has no strings for this language: an empty file stops further tries.
      (void)platform::writeFileAtomically(*path, "");
    }
  }
  download_.reset();  // destroys `download`; nothing of it is used after this
}

}  // namespace ads::adloom
