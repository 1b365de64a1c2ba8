// MMCachedCloseButtonLoader: downloads one close-button skin (a zip archive from the
// library server), installs its folder in the close-button folder and stores the skin
// that its description file "<name>.plist" describes in the close-button database.
//
// The ad server client starts each skin's download once per process and lets go of the
// loader at once: an asynchronous loader holds itself until its connection ends (make
// it through make()). MMCachedCloseButtonLoaderSynchronous downloads synchronously.
//
// Download, failure and termination are MMBundleLoader's ("MMADCloseButtonFetchFail").
// Only the archive's top folder named by the skin becomes its folder. A skin whose folder
// or description file is missing leaves no row, so the ads that need it stay out of the
// rotation. A name that is no safe folder name is never requested.
//
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ads/mediora/mm_bundle_loader.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "platform/base/value.h"

namespace ads::mediora {

class MMCachedCloseButtonLoader : public MMBundleLoader {
 public:
  // The largest description file read.
  static constexpr std::size_t kMaxDescriptionBytes = std::size_t{1} << 20;

  // An asynchronous loader.
  static std::shared_ptr<MMCachedCloseButtonLoader> make();
  ~MMCachedCloseButtonLoader() override;

  // downloadCloseButton:fromURL:. False, with nothing requested, for a name that is no
  // safe folder name.
  bool downloadCloseButton(const std::string& name, const std::string& url);
  void startCloseButtonLoadFromURL(const std::string& url);

  // The skin's model after a download (the stored one, or a new one with the name), also
  // offered to the database.
  MMCachedCloseButton updateDatabaseWithDownloadedCloseButton();
  // Builds a skin from a dictionary of its fields and stores it.
  void loadCloseButtonFromDictionary(const platform::Dictionary& dictionary);
  // Reads the description file of the skin's folder and stores the skin it describes;
  // false when the file is missing, unreadable or no dictionary.
  bool updateDatabaseWithCloseButtonsPlistFile();

  const std::string& closebuttonName() const { return closebuttonName_; }

 protected:
  explicit MMCachedCloseButtonLoader(Transfer transfer);

  // processDownloadedCloseButtonBundle
  void processDownloadedBundle(const std::filesystem::path& archive) override;
  void logFetchFailure() override;

 private:
  std::string closebuttonName_;
};

class MMCachedCloseButtonLoaderSynchronous : public MMCachedCloseButtonLoader {
 public:
  static std::shared_ptr<MMCachedCloseButtonLoader> make();

 protected:
  MMCachedCloseButtonLoaderSynchronous() : MMCachedCloseButtonLoader(Transfer::Synchronous) {}
};

}  // namespace ads::mediora
