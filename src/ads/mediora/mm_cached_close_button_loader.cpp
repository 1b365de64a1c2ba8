/*
 * Downloads one close-button skin archive through the base bundle loader, installs only the skin's
 * named folder in the close-button cache folder and records the skin in the close-button database.
 * downloadCloseButton checks the name, stores it in closebuttonName_ and starts the transfer. The
 * base class then calls processDownloadedBundle with the archive, or logFetchFailure.
 * processDownloadedBundle reads the skin's description file through
 * updateDatabaseWithCloseButtonsPlistFile. closebuttonName_ is the one piece of state every later
 * step reads, so it has to be set before the load starts.
 */
#include "ads/mediora/mm_cached_close_button_loader.h"

#include <system_error>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/property_list.h"
#include "platform/base/safe_path.h"

namespace ads::mediora {

namespace fs = std::filesystem;
using Manager = MedioraAnalyticsManager;

namespace {
// Handed to the base loader as the event recorded for a failed fetch; the loader tests count
// queued events by this name.
constexpr std::string_view kCloseButtonFetchFailEvent = "MMADCloseButtonFetchFail";
}  // namespace

// The local subclass reaches the protected constructor, which lets make_shared build the object
// while outside code still cannot construct a loader directly.
std::shared_ptr<MMCachedCloseButtonLoader> MMCachedCloseButtonLoader::make() {
  struct Made : MMCachedCloseButtonLoader {
    Made() : MMCachedCloseButtonLoader(Transfer::Asynchronous) {}
  };
  return std::make_shared<Made>();
}

// Made's default constructor runs the protected constructor, which picks the synchronous transfer.
std::shared_ptr<MMCachedCloseButtonLoader> MMCachedCloseButtonLoaderSynchronous::make() {
  struct Made : MMCachedCloseButtonLoaderSynchronous {};
  return std::make_shared<Made>();
}

MMCachedCloseButtonLoader::MMCachedCloseButtonLoader(Transfer transfer)
    : MMBundleLoader(transfer, std::string(kCloseButtonFetchFailEvent)) {}

MMCachedCloseButtonLoader::~MMCachedCloseButtonLoader() = default;

bool MMCachedCloseButtonLoader::downloadCloseButton(const std::string& name,
                                                    const std::string& url) {
  // An empty result refuses the name before any request is made, so names such as "../x", ".." or
  // the database file's own name are never fetched.
  if (!cachedCloseButtonFolderPath(name)) {
    Manager::logDebugOrInternal("refused close button with an unusable name: " + name);
    return false;
  }
  Manager::logInternal("downloading close button " + name + " from closebutton server");
  // Set before the load starts because a synchronous transfer installs and stores the skin inside
  // startLoadFromURL, and that path reads this name.
  closebuttonName_ = name;
  startCloseButtonLoadFromURL(url);
  return true;
}

void MMCachedCloseButtonLoader::startCloseButtonLoadFromURL(const std::string& url) {
  startLoadFromURL(url);
  // Only an asynchronous transfer that already has a destination file logs it.
  if (transfer() == Transfer::Asynchronous && !filePath().empty()) {
    Manager::logDebug("Dumping file here " + filePath().string());
  }
}

void MMCachedCloseButtonLoader::logFetchFailure() {
  Manager::logDebug("could not fetch close button " + closebuttonName_ + " from server");
}

void MMCachedCloseButtonLoader::processDownloadedBundle(const fs::path& archive) {
  // expandDownloadedCloseButtonBundle: only the folder named by the skin is installed.
  const fs::path folder = MedioraAdServer::cachedCloseButtonsFolderPath();
  // The skin's name picks the single top folder of the archive that gets installed; an archive
  // whose top folder is "Unwanted" installs nothing for "Wanted".
  const bool installed = installBundle(archive, folder, closebuttonName_, kCloseButtonDatabaseFile);
  std::error_code ec;
  // Both the install result and the folder are checked. The error_code overload turns a filesystem
  // error into "not a directory" instead of an exception.
  if (!installed || !fs::is_directory(folder / closebuttonName_, ec)) {
    Manager::logDebugOrInternal("folder for downloaded close button not found after unzipping: " +
                                (folder / closebuttonName_).string());
    return;
  }
  // The result is dropped: a missing or unreadable description only means no row is stored.
  updateDatabaseWithCloseButtonsPlistFile();
}

bool MMCachedCloseButtonLoader::updateDatabaseWithCloseButtonsPlistFile() {
  // The name is checked again here because this method is public and can run without a download.
  const auto skinFolder = cachedCloseButtonFolderPath(closebuttonName_);
  if (!skinFolder) return false;
  // For the name "Skin" this is the file Skin.plist inside the Skin folder; an empty result stops
  // with false.
  const auto file = platform::childFilePath(*skinFolder, closebuttonName_ + ".plist");
  if (!file) return false;
  platform::Error error;
  const auto description =
      platform::PropertyList::fromFile(*file, nullptr, &error, kMaxDescriptionBytes);
  // A file that parses to something other than a dictionary, such as an array, is refused the same
  // way as a missing file.
  if (!description || !description->asDictionary()) {
    Manager::logDebugOrInternal("no description of close button " + closebuttonName_ + ": " +
                                error.localizedDescription());
    return false;
  }
  const auto database = MMCachedCloseButtonDatabase::init();
  // This is an insert, not an update. The database refuses a name it already holds, so a skin
  // downloaded again keeps its first row and this returns false.
  return database && database->insertCachedCloseButton(
                         closebuttonFromDescription(closebuttonName_, *description->asDictionary()));
}

// Returns the stored row for the name, or a fresh model that carries only the name. The model is
// returned even when the database cannot be opened, and in that case nothing is written.
MMCachedCloseButton MMCachedCloseButtonLoader::updateDatabaseWithDownloadedCloseButton() {
  const auto database = MMCachedCloseButtonDatabase::init();
  std::optional<MMCachedCloseButton> closebutton;
  if (database) closebutton = database->closebuttonWithName(closebuttonName_);
  if (closebutton) {
    Manager::logDebugOrInternal("downloaded closebutton update: " + closebuttonName_);
  } else {
    closebutton.emplace();
    closebutton->closebuttonName = closebuttonName_;
    Manager::logDebugOrInternal("downloaded new closebutton: " + closebuttonName_);
  }
  if (database) database->updateOrInsertCachedCloseButton(*closebutton);
  return *closebutton;
}

void MMCachedCloseButtonLoader::loadCloseButtonFromDictionary(
    const platform::Dictionary& dictionary) {
  const auto found = dictionary.find("closebuttonID");
  // The id is used only in the two log lines and becomes "0" when the key is missing.
  const std::string id = std::to_string(found == dictionary.end() ? 0 : found->second.intValue());
  Manager::logInternal("fetched data for closebutton: " + id);
  // The model reads its own field names, not the description file's spellings.
  const MMCachedCloseButton closebutton(dictionary);
  if (const auto database = MMCachedCloseButtonDatabase::init()) {
    database->updateOrInsertCachedCloseButton(closebutton);
  }
  Manager::logInternal("saved data for closebutton: " + id);
}

}  // namespace ads::mediora
