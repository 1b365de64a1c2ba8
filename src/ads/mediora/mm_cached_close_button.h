// MMCachedCloseButton: a close-button skin of the Mediora ad cache (its images, size,
// corner placement and hit box, for the horizontal and the vertical orientation), and
// MMCachedCloseButtonDatabase, its SQLite store at Library/Mediora/MMCloseButtonCache/
// MMCloseButtonCache.sql beside the skins' folders.
//
// The field, column and description-file key names are spelt as the skins and store
// files have them ("horizonal…", "verticallHitX1", "verticalAdAsset " with its trailing
// blank); they are not to be corrected.
//
// Close-button names come from servers and name folders: a name that is no safe folder
// name (cachedCloseButtonFolderPath) is refused at insert. Values are bound, never pasted
// into SQL. A name stored twice keeps its first row.
//
// Life: the store's init() answers the live instance or opens a new one; the class keeps
// only a weak reference.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mm_sqlite3_db.h"
#include "platform/base/value.h"

namespace ads::mediora {

inline constexpr std::string_view kCloseButtonDatabaseName = "MMCloseButtonCache";
inline constexpr std::string_view kCloseButtonDatabaseSubdir = "Mediora/MMCloseButtonCache";
inline constexpr std::string_view kCloseButtonDatabaseFile = "MMCloseButtonCache.sql";

// Corner placements: 0 upper right, 1 lower right, 2 upper left, 3 lower left.
struct MMCachedCloseButton {
  std::optional<std::string> closebuttonName;
  std::optional<std::string> horizonalImageName;
  std::optional<std::string> horizonalHitImageName;
  std::int32_t horizonalCornerPlacement = 0;
  std::int32_t horizonalWidth = 0;
  std::int32_t horizonalHeight = 0;
  std::int32_t horizonalCornerOffsetX = 0;
  std::int32_t horizonalCornerOffsetY = 0;
  std::int32_t horizonalHitX1 = 0;
  std::int32_t horizonalHitY1 = 0;
  std::int32_t horizonalHitX2 = 0;
  std::int32_t horizonalHitY2 = 0;
  std::optional<std::string> verticalImageName;
  std::optional<std::string> verticalHitImageName;
  std::int32_t verticalCornerPlacement = 0;
  std::int32_t verticalWidth = 0;
  std::int32_t verticalHeight = 0;
  std::int32_t verticalCornerOffsetX = 0;
  std::int32_t verticalCornerOffsetY = 0;
  std::int32_t verticalHitX1 = 0;
  std::int32_t verticalHitY1 = 0;
  std::int32_t verticalHitX2 = 0;
  std::int32_t verticalHitY2 = 0;

  MMCachedCloseButton() = default;
  // initWithDictionary: each field from the key of its own name.
  explicit MMCachedCloseButton(const platform::Dictionary& dictionary);
  // Changes nothing: a skin is replaced only by a new download.
  void updateWithDictionary(const platform::Dictionary&) {}

  // The skin's folder; nothing when the name is no safe folder name.
  std::optional<std::filesystem::path> path() const;
  bool availableInCacheFolder() const;
  std::string loggingDescription() const;
  std::string description() const { return loggingDescription(); }
  platform::Dictionary dictionaryRepresentation() const { return {}; }
};

// "MMCloseButtonUpperRight" 0, "MMCloseButtonLowerRight" 1, "MMCloseButtonUpperLeft" 2,
// anything else 3.
std::int32_t closebuttonCornerPlacement(std::string_view placement);

// The skin `name` as its description file ("<name>.plist" in its folder) describes it.
MMCachedCloseButton closebuttonFromDescription(std::string_view name,
                                               const platform::Dictionary& description);

class MMCachedCloseButtonDatabase : public MMSQLite3DB {
 public:
  // The create statements, as they stand in every store file.
  static const std::string_view kCreateCloseButtonsTable;

  static std::shared_ptr<MMCachedCloseButtonDatabase> init();
  ~MMCachedCloseButtonDatabase() override;
  static bool databaseExists();

  bool createTables() { return createCloseButtonsTable(); }
  bool createCloseButtonsTable();

  // False when the name is stored already (the stored row stays) or refused.
  bool insertCachedCloseButton(const MMCachedCloseButton& closebutton);
  // False when a row of that name exists; else the insert.
  bool updateOrInsertCachedCloseButton(const MMCachedCloseButton& closebutton);
  bool haveCloseButtonWithID(std::string_view name) { return haveCloseButtonWithName(name); }
  bool haveCloseButtonWithName(std::string_view name);
  std::optional<MMCachedCloseButton> closebuttonWithName(std::string_view name);
  std::optional<std::vector<MMCachedCloseButton>> retrieveAllCloseButtons();
  bool deleteAllCloseButtons();
  // Removes the skin's folder; the row stays.
  bool deleteCachedCloseButtonWithID(std::string_view name);
  // Removes every item of the close-button folder that is no stored skin, keeping the
  // database file and SQLite's companions of it.
  void cleanUpCacheFolder();
  void emptyCacheFolder();

  static void resetForTesting();

 private:
  struct Token {};

 public:
  explicit MMCachedCloseButtonDatabase(Token);

 private:
  MMCachedCloseButton closebuttonFromQueryStatement(const SQLiteStatement& row) const;
  void removeFolderItems(bool keepStored);
};

}  // namespace ads::mediora
