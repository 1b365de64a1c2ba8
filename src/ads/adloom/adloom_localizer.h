// AdLoomLocalizer: the AdLoom client's user-visible texts in the user's language.
//
// The texts' keys are their English forms ("Ads by AdLoom", "Call %@?"). Translations come
// from a strings file (a property-list dictionary) that the localizer downloads once per
// language from the media server ("/static/iphone/i18n/20100614/<language>.strings") and
// keeps in Documents/adloom/localization_cache/20100614. The file is read at most once per
// process, so a file downloaded after the first lookup is used from the next run on. A
// server that answers 400 or above leaves an empty file (no translations), so the
// download is not tried again; any other failure leaves no file and is retried before the
// next ad request.
//
// The language is the first entry of the user defaults' "AppleLanguages" (or "en" when
// that is not a non-empty array of texts), read once per process. It comes from outside
// the client, so it names a file only when it is a plain file name inside the cache
// folder; otherwise there are no translations and nothing is downloaded. The server reads
// it percent-escaped in the strings URL.
//
// One instance per process (sharedLocalizer()); it makes its folder when first used.
//
// Thread safety: lookups (localizedStringForKey, localizedFormat, loadStrings) and the
// language and locale may be asked for from any thread; downloadResourcesIfNecessary runs
// on the main thread, where its download reports.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ads/adloom/adloom_singleton.h"
#include "platform/base/value.h"

namespace ads::adloom {

class AdLoomURLDownload;

class AdLoomLocalizer {
 public:
  static AdLoomLocalizer& sharedLocalizer();
  // Drops the instance (and a download in flight): the next sharedLocalizer() reads the
  // language, the home and the strings again, as a new process would.
  static void resetForTesting();

  ~AdLoomLocalizer();
  AdLoomLocalizer(const AdLoomLocalizer&) = delete;
  AdLoomLocalizer& operator=(const AdLoomLocalizer&) = delete;

  const std::string& preferredLanguage() const { return preferredLanguage_; }
  // The user defaults' "AppleLocale" when it is a text.
  [[nodiscard]] std::optional<std::string> currentLocale() const;

  // The non-empty translation of `key`, or `key` itself.
  [[nodiscard]] std::string localizedStringForKey(std::string_view key);
  // The translation of `key` with its first "%@" replaced by `argument`; every other "%"
  // stays as it is (a downloaded text is never a format).
  [[nodiscard]] std::string localizedFormat(std::string_view key, std::string_view argument);
  // Reads the strings file of the preferred language, once per process.
  void loadStrings();
  // Downloads the strings file of the preferred language when there is none yet.
  // REQUIRES: the main thread.
  void downloadResourcesIfNecessary();
  // The strings file of `language`; nothing when the language cannot name a file there.
  [[nodiscard]] std::optional<std::filesystem::path> stringsPathForLanguage(
      std::string_view language) const;
  const std::filesystem::path& cacheFolder() const { return folder_; }
  // Whether a download of the strings file is in flight. REQUIRES: the main thread.
  bool isDownloading() const { return download_ != nullptr; }

 private:
  friend class detail::Singleton<AdLoomLocalizer>;
  AdLoomLocalizer();

  void downloadDidFinish(AdLoomURLDownload& download, bool succeeded);

  const std::string preferredLanguage_;
  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::optional<platform::Dictionary> strings_;  // guarded by mutex_
  std::unique_ptr<AdLoomURLDownload> download_;  // main thread only
};

// The shared localizer's text for `key` (see localizedStringForKey).
inline std::string localized(std::string_view key) {
  return AdLoomLocalizer::sharedLocalizer().localizedStringForKey(key);
}

}  // namespace ads::adloom
