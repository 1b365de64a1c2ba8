/*
 * Tests the close-button model and its database. The model is built from description dictionaries
 * whose keys keep their irregular spellings, and from its own field names. Rows are stored by
 * name, where the first row of a name stays and unsafe names are refused. The cache-folder cleanup
 * removes folders that have no row and keeps the database file.
 */
#include "ads/mediora/mm_cached_close_button.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ads/mediora/mediora_cache_fixture.h"
#include "platform/base/property_list.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Value;

class MMCachedCloseButtonTest : public testing::MedioraCacheTest {};

// Most keys use the file's spelling "horizonal". The placement key is all lower case, the vertical
// image key ends in a blank, and the vertical hit keys are spelled "verticallHit". The decoy
// "verticalHitX1" with the value 99 must be ignored.
TEST_F(MMCachedCloseButtonTest, TheDescriptionFileIsReadWithItsOwnSpellings) {
  // Written and read back as the skin's file is, so the keys pass through a real list.
  const Dictionary written{
      {"horizonalWidth", 40},        {"horizonalHeight", "30"},       {"horizonalCornerOffsetX", 2},
      {"horizonalCornerOffsetY", 3}, {"horizonalHitX1", 1},           {"horizonalHitY1", 2},
      {"horizonalHitX2", 39},        {"horizonalHitY2", 29},          {"horizonalAdAsset", "h.png"},
      {"horizonalHitAsset", "hh.png"}, {"horizonalcornerplacement", "MMCloseButtonLowerRight"},
      {"verticalAdAsset ", "v.png"}, {"verticalHitAsset", "vh.png"},  {"verticalWidth", 50},
      {"verticalHeight", 60},        {"verticalCornerOffsetX", 4},    {"verticalCornerOffsetY", 5},
      {"verticallHitX1", 6},         {"verticallHitY1", 7},           {"verticallHitX2", 8},
      {"verticallHitY2", 9},         {"verticalHitX1", 99},
  };
  // The dictionary goes through XML and back, so numbers and strings reach the reader as a parsed
  // file would give them.
  const auto bytes = platform::PropertyList::toData(Value(written), platform::PropertyListFormat::XML);
  ASSERT_TRUE(bytes);
  const auto read = platform::PropertyList::fromData(*bytes);
  ASSERT_TRUE(read && read->asDictionary());
  const auto button = closebuttonFromDescription("Skin", *read->asDictionary());
  EXPECT_EQ(button.closebuttonName, "Skin");
  EXPECT_EQ(button.horizonalWidth, 40);
  // The string "30" is read as the number 30.
  EXPECT_EQ(button.horizonalHeight, 30);
  EXPECT_EQ(button.horizonalHitX2, 39);
  EXPECT_EQ(button.horizonalImageName, "h.png");
  EXPECT_EQ(button.horizonalHitImageName, "hh.png");
  EXPECT_EQ(button.horizonalCornerPlacement, 1);
  // The vertical placement has no key of its own in this dictionary, yet it is expected to equal
  // the horizontal one: 1, which stands for lower right.
  EXPECT_EQ(button.verticalCornerPlacement, 1);
  EXPECT_EQ(button.verticalImageName, "v.png");
  EXPECT_EQ(button.verticalHitImageName, "vh.png");
  EXPECT_EQ(button.verticalWidth, 50);
  EXPECT_EQ(button.verticalCornerOffsetY, 5);
  EXPECT_EQ(button.verticalHitX1, 6);  // from "verticallHitX1", not "verticalHitX1"
  EXPECT_EQ(button.verticalHitY2, 9);

  // With no placement key, both placements come out as 3. "verticalAdAsset" without the trailing
  // blank is not read, and an array given for the width gives 0.
  const auto bare = closebuttonFromDescription(
      "Bare", Dictionary{{"verticalAdAsset", "v.png"}, {"horizonalWidth", Value(platform::Array{})}});
  EXPECT_EQ(bare.horizonalCornerPlacement, 3);
  EXPECT_EQ(bare.verticalCornerPlacement, 3);
  EXPECT_FALSE(bare.verticalImageName);  // the key has a trailing blank
  EXPECT_EQ(bare.horizonalWidth, 0);

  // The four placement texts map to 0 to 3, and an unknown text such as "upperright" gives 3.
  for (const auto& [text, placement] : std::vector<std::pair<const char*, int>>{
           {"MMCloseButtonUpperRight", 0}, {"MMCloseButtonLowerRight", 1},
           {"MMCloseButtonUpperLeft", 2}, {"MMCloseButtonLowerLeft", 3}, {"upperright", 3}})
    EXPECT_EQ(closebuttonCornerPlacement(text), placement) << text;
}

TEST_F(MMCachedCloseButtonTest, TheStoreKeepsTheFirstRowOfANameAndRefusesUnsafeNames) {
  const auto db = MMCachedCloseButtonDatabase::init();
  ASSERT_TRUE(db->dbOK());
  // init hands back the same shared database each time.
  EXPECT_EQ(MMCachedCloseButtonDatabase::init(), db);
  // The apostrophe in the name makes sure that names are quoted when rows are stored and looked
  // up.
  auto first = closebuttonFromDescription("Skin'1", Dictionary{{"horizonalWidth", 10}});
  ASSERT_TRUE(db->insertCachedCloseButton(first));
  auto second = closebuttonFromDescription("Skin'1", Dictionary{{"horizonalWidth", 20}});
  // A second row under the same name is refused by both insert and updateOrInsert, so the first
  // width of 10 stays.
  EXPECT_FALSE(db->insertCachedCloseButton(second));
  EXPECT_FALSE(db->updateOrInsertCachedCloseButton(second));
  EXPECT_EQ(db->closebuttonWithName("Skin'1")->horizonalWidth, 10);
  EXPECT_TRUE(db->haveCloseButtonWithName("Skin'1"));
  // Lookup by ID accepts the skin's name.
  EXPECT_TRUE(db->haveCloseButtonWithID("Skin'1"));
  EXPECT_FALSE(db->haveCloseButtonWithName("Skin"));
  // Missing texts are stored as "(null)" and read back as none.
  EXPECT_FALSE(db->closebuttonWithName("Skin'1")->horizonalImageName);

  // The backslash is refused along with path separators, the dot names, the empty name and the
  // database file name.
  for (const char* hostile : {"../x", "a/b", "MMCloseButtonCache.sql", "..", "", "a\\b"}) {
    EXPECT_FALSE(db->insertCachedCloseButton(closebuttonFromDescription(hostile, {}))) << hostile;
    EXPECT_FALSE(db->haveCloseButtonWithName(hostile)) << hostile;
  }
  EXPECT_TRUE(db->updateOrInsertCachedCloseButton(closebuttonFromDescription("Other", {})));
  // The two rows are "Skin'1" and "Other".
  EXPECT_EQ(db->retrieveAllCloseButtons()->size(), 2u);

  const auto folder = MedioraAdServer::cachedCloseButtonsFolderPath();
  std::filesystem::create_directories(folder / "Other");
  std::filesystem::create_directories(folder / "Orphan");
  // The journal file sits next to the database, and cleanup must neither delete it nor log it.
  std::ofstream(folder / "MMCloseButtonCache.sql-journal") << "";
  // Cleanup keeps "Other" because it has a row, removes "Orphan" because it has none, and leaves
  // the database file in place.
  db->cleanUpCacheFolder();
  EXPECT_TRUE(std::filesystem::exists(folder / "Other"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Orphan"));
  EXPECT_TRUE(std::filesystem::exists(folder / "MMCloseButtonCache.sql"));
  EXPECT_FALSE(log_.contains("MMCloseButtonCache.sql-journal"));
  EXPECT_TRUE(closebuttonFromDescription("Other", {}).availableInCacheFolder());
  // Deleting a row also removes its folder.
  EXPECT_TRUE(db->deleteCachedCloseButtonWithID("Other"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Other"));
  EXPECT_TRUE(db->deleteAllCloseButtons());
  EXPECT_TRUE(db->retrieveAllCloseButtons()->empty());
}

// The model's own field names are read here, and a string number such as "7" becomes 7. The
// logging text starts with the name in parentheses, and dictionaryRepresentation is expected to be
// empty.
TEST_F(MMCachedCloseButtonTest, TheModelReadsItsOwnFieldNames) {
  const MMCachedCloseButton button(Dictionary{{"closebuttonName", "N"},
                                              {"horizonalCornerPlacement", 2},
                                              {"verticalHitY2", "7"},
                                              {"verticalImageName", "v.png"}});
  EXPECT_EQ(button.closebuttonName, "N");
  EXPECT_EQ(button.horizonalCornerPlacement, 2);
  EXPECT_EQ(button.verticalHitY2, 7);
  EXPECT_EQ(button.verticalImageName, "v.png");
  EXPECT_TRUE(button.loggingDescription().starts_with("CloseButton (N),// fetchDate: "));
  EXPECT_TRUE(button.dictionaryRepresentation().empty());
}

}  // namespace
}  // namespace ads::mediora
