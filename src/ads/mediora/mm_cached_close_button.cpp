/*
 * Caches close-button skins for Mediora ads: a model holding each skin's images, size, corner
 * placement and hit box for both orientations, and a SQLite store of those models with one row per
 * skin name. A model is built from a server dictionary, from a skin's description file, or from a
 * query row. It is written to the store with bound values and read back through one shared column
 * order. The store is shared through a weak static reference, so `init` returns the live instance
 * while any owner holds it. The folder helpers reconcile the skins' folders on disk with the names
 * the store holds.
 */
#include "ads/mediora/mm_cached_close_button.h"

#include <system_error>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_cached_ad.h"
#include "ads/mediora/mm_cached_ad_database.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Dictionary;

// Holds two statements, run together by `executeScript`; IF NOT EXISTS makes the script harmless
// on every opening of an existing file.
constexpr std::string_view kCreateCloseButtons =
    "CREATE TABLE IF NOT EXISTS cachedCloseButtons ( closebuttonName CHAR(50) NOT NULL PRIMARY "
    "KEY, horizonalImageName CHAR(50), horizonalHitImageName CHAR(50), horizonalCornerPlacement "
    "INT, horizonalWidth INT, horizonalHeight INT, horizonalCornerOffsetX INT, "
    "horizonalCornerOffsetY INT, horizonalHitX1 INT, horizonalHitY1 INT, horizonalHitX2 INT, "
    "horizonalHitY2 INT, verticalImageName CHAR(50), verticalHitImageName CHAR(50), "
    "verticalCornerPlacement INT, verticalWidth INT, verticalHeight INT, verticalCornerOffsetX "
    "INT, verticalCornerOffsetY INT, verticalHitX1 INT, verticalHitY1 INT, verticalHitX2 INT, "
    "verticalHitY2 INT);CREATE INDEX IF NOT EXISTS closebuttonNameIndx ON "
    "cachedCloseButtons(closebuttonName);";

// One column list serves the select and insert statements, so column index k in
// `closebuttonFromQueryStatement` and the k-th bind in `insertCachedCloseButton` name the same
// field; reordering it means reordering both.
#define MM_CLOSE_BUTTON_COLUMNS                                                                    \
  "closebuttonName,horizonalImageName,horizonalHitImageName,horizonalCornerPlacement,"             \
  "horizonalWidth,horizonalHeight,horizonalCornerOffsetX,horizonalCornerOffsetY,horizonalHitX1,"   \
  "horizonalHitY1,horizonalHitX2,horizonalHitY2,verticalImageName,verticalHitImageName,"           \
  "verticalCornerPlacement,verticalWidth,verticalHeight,verticalCornerOffsetX,"                    \
  "verticalCornerOffsetY,verticalHitX1,verticalHitY1,verticalHitX2,verticalHitY2"
// No WHERE clause, so this returns every row.
constexpr std::string_view kCloseButtonSelect =
    "SELECT " MM_CLOSE_BUTTON_COLUMNS " FROM cachedCloseButtons ";
constexpr std::string_view kCloseButtonWithName =
    "SELECT " MM_CLOSE_BUTTON_COLUMNS " FROM cachedCloseButtons WHERE closebuttonName = ?;";
// Takes 23 placeholders, one per listed column, filled in list order.
constexpr std::string_view kInsertCloseButton =
    "INSERT INTO cachedCloseButtons (" MM_CLOSE_BUTTON_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
#undef MM_CLOSE_BUTTON_COLUMNS
// Counts rows with the name; since the name is the primary key, the count is 0 or 1.
constexpr std::string_view kCountCloseButtons =
    "select count(*) from cachedCloseButtons where closebuttonName = ?";
// Reads only the names, which are the folders a cleanup keeps.
constexpr std::string_view kAllNames = "SELECT closebuttonName FROM cachedCloseButtons";
constexpr std::string_view kDeleteAll = "DELETE FROM cachedCloseButtons";

// A function-local static, so the weak reference exists before its first use; it never owns the
// store.
std::weak_ptr<MMCachedCloseButtonDatabase>& liveCloseButtonDatabase() {
  static std::weak_ptr<MMCachedCloseButtonDatabase> instance;
  return instance;
}

// A missing or non-integer key reads as 0, and the value is narrowed to 32 bits by `static_cast`.
std::int32_t integerOf(const Dictionary& dictionary, std::string_view key) {
  return static_cast<std::int32_t>(values::integer(dictionary, key).value_or(0));
}


}  // namespace

// Insert and delete both treat an empty result as a refused name.
std::optional<std::filesystem::path> cachedCloseButtonFolderPath(std::string_view name) {
  return cacheEntryPath(MedioraAdServer::cachedCloseButtonsFolderPath(), name,
                        kCloseButtonDatabaseFile);
}

// ---- model ----

MMCachedCloseButton::MMCachedCloseButton(const Dictionary& d) {
  // Each integer key that is absent reads as 0 via `integerOf`.
  closebuttonName = values::text(d, "closebuttonName");
  horizonalImageName = values::text(d, "horizonalImageName");
  horizonalHitImageName = values::text(d, "horizonalHitImageName");
  horizonalCornerPlacement = integerOf(d, "horizonalCornerPlacement");
  horizonalWidth = integerOf(d, "horizonalWidth");
  horizonalHeight = integerOf(d, "horizonalHeight");
  horizonalCornerOffsetX = integerOf(d, "horizonalCornerOffsetX");
  horizonalCornerOffsetY = integerOf(d, "horizonalCornerOffsetY");
  horizonalHitX1 = integerOf(d, "horizonalHitX1");
  horizonalHitY1 = integerOf(d, "horizonalHitY1");
  horizonalHitX2 = integerOf(d, "horizonalHitX2");
  horizonalHitY2 = integerOf(d, "horizonalHitY2");
  verticalImageName = values::text(d, "verticalImageName");
  verticalHitImageName = values::text(d, "verticalHitImageName");
  verticalCornerPlacement = integerOf(d, "verticalCornerPlacement");
  verticalWidth = integerOf(d, "verticalWidth");
  verticalHeight = integerOf(d, "verticalHeight");
  verticalCornerOffsetX = integerOf(d, "verticalCornerOffsetX");
  verticalCornerOffsetY = integerOf(d, "verticalCornerOffsetY");
  verticalHitX1 = integerOf(d, "verticalHitX1");
  verticalHitY1 = integerOf(d, "verticalHitY1");
  verticalHitX2 = integerOf(d, "verticalHitX2");
  verticalHitY2 = integerOf(d, "verticalHitY2");
}

// Without a name there is no folder to look for.
std::optional<std::filesystem::path> MMCachedCloseButton::path() const {
  if (!closebuttonName) return std::nullopt;
  return cachedCloseButtonFolderPath(*closebuttonName);
}

// The `error_code` overload turns a filesystem error into false instead of an exception.
bool MMCachedCloseButton::availableInCacheFolder() const {
  const auto folder = path();
  std::error_code ec;
  return folder && std::filesystem::exists(*folder, ec);
}

// Only the vertical size and image come from the skin.
std::string MMCachedCloseButton::loggingDescription() const {
  // The skin keeps none of an ad's dates or limits; the line keeps their places.
  return "CloseButton (" + closebuttonName.value_or("(null)") +
         "),// fetchDate: (null), lastModDate: (null), lastDisplayDate: (null), closebuttonType: "
         "0, closebuttonSlotType: 0, clipType: 0, height: " +
         std::to_string(verticalHeight) + ", width: " + std::to_string(verticalWidth) +
         ", image: " + verticalImageName.value_or("(null)") +
         ", clickThroughURLString: (null), otherResources: (null), impressions: 0, "
         "maxImpressions: 0, maxRunImpressions: 0, startDate: (null), endDate: (null), "
         "displayTimeSlices: (null), blockList: (null), slotTargetKey: (null), "
         "slotTargetKeywords: (null), avcClassName: (null)";
}

// Example: "MMCloseButtonLowerRight" gives 1, while an empty or unknown string, such as a missing
// key read as "", gives 3.
std::int32_t closebuttonCornerPlacement(std::string_view placement) {
  if (placement == "MMCloseButtonUpperRight") return 0;
  if (placement == "MMCloseButtonLowerRight") return 1;
  if (placement == "MMCloseButtonUpperLeft") return 2;
  return 3;
}

// The description's image keys differ from the column names: "horizonalAdAsset" fills
// `horizonalImageName`, and "horizonalHitAsset" fills `horizonalHitImageName`.
MMCachedCloseButton closebuttonFromDescription(std::string_view name, const Dictionary& d) {
  MMCachedCloseButton button;
  button.closebuttonName = std::string(name);
  button.horizonalWidth = integerOf(d, "horizonalWidth");
  button.horizonalHeight = integerOf(d, "horizonalHeight");
  button.horizonalCornerOffsetX = integerOf(d, "horizonalCornerOffsetX");
  button.horizonalCornerOffsetY = integerOf(d, "horizonalCornerOffsetY");
  button.horizonalHitX1 = integerOf(d, "horizonalHitX1");
  button.horizonalHitY1 = integerOf(d, "horizonalHitY1");
  button.horizonalHitX2 = integerOf(d, "horizonalHitX2");
  button.horizonalHitY2 = integerOf(d, "horizonalHitY2");
  button.horizonalImageName = values::text(d, "horizonalAdAsset");
  button.horizonalHitImageName = values::text(d, "horizonalHitAsset");
  // The skins give one placement, under this key, for both orientations.
  const std::int32_t placement =
      closebuttonCornerPlacement(values::text(d, "horizonalcornerplacement").value_or(""));
  // Both orientations get the same value; for example, "MMCloseButtonUpperLeft" sets both to 2.
  button.horizonalCornerPlacement = placement;
  button.verticalCornerPlacement = placement;
  button.verticalImageName = values::text(d, "verticalAdAsset ");
  button.verticalHitImageName = values::text(d, "verticalHitAsset");
  button.verticalWidth = integerOf(d, "verticalWidth");
  button.verticalHeight = integerOf(d, "verticalHeight");
  button.verticalCornerOffsetX = integerOf(d, "verticalCornerOffsetX");
  button.verticalCornerOffsetY = integerOf(d, "verticalCornerOffsetY");
  button.verticalHitX1 = integerOf(d, "verticallHitX1");
  button.verticalHitY1 = integerOf(d, "verticallHitY1");
  button.verticalHitX2 = integerOf(d, "verticallHitX2");
  button.verticalHitY2 = integerOf(d, "verticallHitY2");
  return button;
}

// ---- store ----

const std::string_view MMCachedCloseButtonDatabase::kCreateCloseButtonsTable = kCreateCloseButtons;

// While any caller still holds a shared pointer, every call returns that same store; once all
// owners let go, the next call opens a new one.
std::shared_ptr<MMCachedCloseButtonDatabase> MMCachedCloseButtonDatabase::init() {
  if (auto live = liveCloseButtonDatabase().lock()) return live;
  // `Token` is private, so only this class can reach the public constructor that `make_shared`
  // needs.
  auto database = std::make_shared<MMCachedCloseButtonDatabase>(Token{});
  liveCloseButtonDatabase() = database;
  return database;
}

// Rows are carried over only once the file opened and the table exists to receive them.
MMCachedCloseButtonDatabase::MMCachedCloseButtonDatabase(Token)
    : MMSQLite3DB(kCloseButtonDatabaseName, kCloseButtonDatabaseSubdir) {
  // A damaged file was moved aside at the opening: the skins that still read stay.
  if (dbOK() && createTables()) (void)carryOverDamagedRows();
}

MMCachedCloseButtonDatabase::~MMCachedCloseButtonDatabase() = default;

bool MMCachedCloseButtonDatabase::databaseExists() {
  return MMSQLite3DB::database(kCloseButtonDatabaseName, kCloseButtonDatabaseSubdir);
}

// Drops only the weak reference; owners keep their instance, and the next `init` opens a separate
// one.
void MMCachedCloseButtonDatabase::resetForTesting() { liveCloseButtonDatabase().reset(); }

// A failure returns the result of `logFailure`, with the store's message between the two parts.
bool MMCachedCloseButtonDatabase::createCloseButtonsTable() {
  if (!executeScript(kCreateCloseButtons))
    return logFailure("Error creating ad db: failed to create cachedAds table with message '",
                  "'.");
  return true;
}

// A missing name or one refused as a folder name is rejected before any SQL runs.
bool MMCachedCloseButtonDatabase::insertCachedCloseButton(const MMCachedCloseButton& b) {
  if (!b.closebuttonName || !cachedCloseButtonFolderPath(*b.closebuttonName)) {
    Manager::logInternal("refused a close button whose name is no folder name: " +
                         b.closebuttonName.value_or("(null)"));
    return false;
  }
  // When a name is already stored, its primary key makes the insert fail, so the old row is left
  // as it was.
  auto statement = prepare(kInsertCloseButton);
  if (!statement) return logFailure("insert close button failed: '");
  // The binds follow the column order of `kInsertCloseButton`; the name comes first and is never
  // null here.
  SQLiteBinder bind(*statement);
  bind.text(*b.closebuttonName)
      .optionalText(b.horizonalImageName)
      .optionalText(b.horizonalHitImageName)
      .integer(b.horizonalCornerPlacement)
      .integer(b.horizonalWidth)
      .integer(b.horizonalHeight)
      .integer(b.horizonalCornerOffsetX)
      .integer(b.horizonalCornerOffsetY)
      .integer(b.horizonalHitX1)
      .integer(b.horizonalHitY1)
      .integer(b.horizonalHitX2)
      .integer(b.horizonalHitY2)
      .optionalText(b.verticalImageName)
      .optionalText(b.verticalHitImageName)
      .integer(b.verticalCornerPlacement)
      .integer(b.verticalWidth)
      .integer(b.verticalHeight)
      .integer(b.verticalCornerOffsetX)
      .integer(b.verticalCornerOffsetY)
      .integer(b.verticalHitX1)
      .integer(b.verticalHitY1)
      .integer(b.verticalHitX2)
      .integer(b.verticalHitY2);
  // Checking `bind.ok()` first means a statement with a failed bind is never executed.
  if (!bind.ok() || !statement->execute()) return logFailure("insert close button failed: '");
  Manager::logDebug("inserted close button with id: " + *b.closebuttonName);
  return true;
}

// Nothing is ever updated; an existing name simply makes the call return false.
bool MMCachedCloseButtonDatabase::updateOrInsertCachedCloseButton(const MMCachedCloseButton& b) {
  if (b.closebuttonName && haveCloseButtonWithID(*b.closebuttonName)) return false;
  return insertCachedCloseButton(b);
}

// A prepare, bind or step failure also answers false, so "absent" and "could not check" look the
// same to callers.
bool MMCachedCloseButtonDatabase::haveCloseButtonWithName(std::string_view name) {
  auto statement = prepare(kCountCloseButtons);
  if (!statement || !statement->bindText(1, name) ||
      statement->step() != SQLiteStatement::Step::Row) {
    Manager::logDebug("Error checking db for closebutton existance: '" + errorMessage() + "'");
    return false;
  }
  return statement->columnInt64(0) != 0;
}

// Columns 0 to 22 follow the shared column list; absent text becomes an empty optional through
// `stringFromCStringOrNil`.
MMCachedCloseButton MMCachedCloseButtonDatabase::closebuttonFromQueryStatement(
    const SQLiteStatement& row) const {
  const auto text = [&](int column) {
    return MMCachedAdDatabase::stringFromCStringOrNil(row.columnText(column));
  };
  const auto int32 = [&](int column) { return static_cast<std::int32_t>(row.columnInt64(column)); };
  MMCachedCloseButton b;
  b.closebuttonName = text(0);
  b.horizonalImageName = text(1);
  b.horizonalHitImageName = text(2);
  b.horizonalCornerPlacement = int32(3);
  b.horizonalWidth = int32(4);
  b.horizonalHeight = int32(5);
  b.horizonalCornerOffsetX = int32(6);
  b.horizonalCornerOffsetY = int32(7);
  b.horizonalHitX1 = int32(8);
  b.horizonalHitY1 = int32(9);
  b.horizonalHitX2 = int32(10);
  b.horizonalHitY2 = int32(11);
  b.verticalImageName = text(12);
  b.verticalHitImageName = text(13);
  b.verticalCornerPlacement = int32(14);
  b.verticalWidth = int32(15);
  b.verticalHeight = int32(16);
  b.verticalCornerOffsetX = int32(17);
  b.verticalCornerOffsetY = int32(18);
  b.verticalHitX1 = int32(19);
  b.verticalHitY1 = int32(20);
  b.verticalHitX2 = int32(21);
  b.verticalHitY2 = int32(22);
  return b;
}

// The loop stops at the first step that is not a row; with the name as primary key, at most one
// row matches, so the result is that row or nothing.
std::optional<MMCachedCloseButton> MMCachedCloseButtonDatabase::closebuttonWithName(
    std::string_view name) {
  auto statement = prepare(kCloseButtonWithName);
  if (!statement || !statement->bindText(1, name)) {
    logFailure("Error checking db for ad existance: '");
    return std::nullopt;
  }
  std::optional<MMCachedCloseButton> button;
  while (statement->step() == SQLiteStatement::Step::Row)
    button = closebuttonFromQueryStatement(*statement);
  return button;
}

// A read error part way through drops the rows already read and returns nothing, so callers never
// see a partial list as complete.
std::optional<std::vector<MMCachedCloseButton>>
MMCachedCloseButtonDatabase::retrieveAllCloseButtons() {
  auto statement = prepare(kCloseButtonSelect);
  if (!statement) {
    logFailure("retrieve all close buttons failed: '");
    return std::nullopt;
  }
  std::vector<MMCachedCloseButton> buttons;
  SQLiteStatement::Step step;
  while ((step = statement->step()) == SQLiteStatement::Step::Row)
    buttons.push_back(closebuttonFromQueryStatement(*statement));
  if (step == SQLiteStatement::Step::Error) {
    logFailure("retrieve all close buttons failed: '");
    return std::nullopt;
  }
  return buttons;
}

// Clears rows only; the skins' folders stay on disk.
bool MMCachedCloseButtonDatabase::deleteAllCloseButtons() {
  return runStatement(kDeleteAll, "delete all close buttons failed: '");
}

// `remove_all` on a path that does not exist reports no error, so deleting an absent folder still
// returns true.
bool MMCachedCloseButtonDatabase::deleteCachedCloseButtonWithID(std::string_view name) {
  const auto folder = cachedCloseButtonFolderPath(name);
  std::error_code ec;
  if (folder) std::filesystem::remove_all(*folder, ec);
  if (!folder || ec) {
    Manager::logInternal("error deleting cached close button folder (" + std::string(name) +
                         "): " + (folder ? ec.message() : "not a folder name"));
    return false;
  }
  Manager::logInternal("deleted folder for expired close button: " + folder->string());
  return true;
}

// With `keepStored` false the keep list stays empty, so stored skins' folders are removed too.
void MMCachedCloseButtonDatabase::removeFolderItems(bool keepStored) {
  std::vector<std::string> names;
  if (keepStored) {
    auto statement = prepare(kAllNames);
    if (!statement) return;
    SQLiteStatement::Step step;
    while ((step = statement->step()) == SQLiteStatement::Step::Row)
      if (auto name = statement->columnText(0)) names.push_back(std::move(*name));
    // A list that did not read to its end is no list of what to keep.
    if (step == SQLiteStatement::Step::Error) {
      logFailure("not cleaning up the close-button folder: the stored names cannot be read: '");
      return;
    }
  }
  removeCacheFolderItems(MedioraAdServer::cachedCloseButtonsFolderPath(), kCloseButtonDatabaseFile,
                         names);
}

// Keeps the folders of stored skins.
void MMCachedCloseButtonDatabase::cleanUpCacheFolder() { removeFolderItems(true); }

// Removes skin folders whether stored or not.
void MMCachedCloseButtonDatabase::emptyCacheFolder() { removeFolderItems(false); }

}  // namespace ads::mediora
