/*
 * Tests Feed::mergeFeed, which folds a freshly fetched feed into the stored one, and the feed's
 * archive round trip. In the merge, fresh entries come first. A stored entry whose guid matches
 * one of them hands over its cached state, and unmatched stored entries follow; the list is then
 * cut to the max_stories cap. The cap is read through GlobalVariables from a global.plist written
 * into a temporary main bundle, so the fixture rewrites that file and resets the globals before
 * each use and again on teardown. A plain linear-search merge serves as the reference for a
 * randomized comparison.
 */
#include "core/feed/feed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "core/global_variables.h"
#include "platform/base/bundle.h"
#include "support/temp_dir.h"

namespace core {
namespace {

// Builds an entry whose title equals its guid, or "untitled" when it has none, so titles() shows
// the merged order; an empty thumbnail argument leaves the field unset rather than set to "".
Entry item(std::optional<std::string> guid, std::string thumbnail = "") {
  Entry entry;
  entry.guid = guid;
  entry.title = guid ? *guid : "untitled";
  if (!thumbnail.empty()) entry.thumbnail = thumbnail;
  return entry;
}

// Titles in entry order; an entry without a title shows as "?".
std::vector<std::string> titles(const Feed& feed) {
  std::vector<std::string> result;
  for (const Entry& e : feed.entries) result.push_back(e.title.value_or("?"));
  return result;
}

class FeedMergeTest : public ::testing::Test {
 protected:
  // Writes a plist without max_stories, so the default cap applies until a test calls
  // useMaxStories.
  void SetUp() override { useMaxStories(std::nullopt); }
  // Resets the globals so the next test does not read a cap from this test's temporary bundle.
  void TearDown() override { GlobalVariables::resetForTesting(); }

  // A nullopt cap leaves the key out entirely; any integer, even a negative one, is written as
  // given.
  void useMaxStories(std::optional<int> cap) {
    std::string list = "<plist version=\"1.0\"><dict><key>configuration</key><dict>";
    if (cap) list += "<key>max_stories</key><integer>" + std::to_string(*cap) + "</integer>";
    list += "</dict></dict></plist>";
    testsupport::writeFile(bundle_.path() / "global.plist", list);
    platform::Bundle::setMain(bundle_.path());
    // The reset must come after the write and setMain, or the globals could keep the values read
    // from the previous plist.
    GlobalVariables::resetForTesting();
  }

  testsupport::TempDir bundle_;
};

// Stored A, B, C against fresh C, D: C matches, so the fresh C, D come first, then the unmatched
// A, B; a cap of 3 drops B, and a cap of -1 drops nothing.
TEST_F(FeedMergeTest, MergeTable) {
  struct Case {
    const char* name;
    std::optional<int> cap;
    bool changeThumbnail;
    std::vector<std::string> expected;
  };
  static const Case kCases[] = {
      {"fresh first, then old ones", std::nullopt, false, {"C", "D", "A", "B"}},
      {"changed thumbnail URL", std::nullopt, true, {"C", "D", "A", "B"}},
      {"cap 3", 3, false, {"C", "D", "A"}},
      {"negative cap removes nothing", -1, false, {"C", "D", "A", "B"}},
  };
  for (const Case& c : kCases) {
    useMaxStories(c.cap);
    Feed stored;
    stored.links = {Link("http://site/", "alternate", std::nullopt, std::nullopt)};
    stored.entries = {item("A"), item("B"), item("C", "http://site/c.png")};
    // This stored C carries the state the merge should move onto the fresh C.
    Entry& oldC = stored.entries[2];
    oldC.thumbnailImage = platform::Data{1, 2, 3};
    oldC.mediaContentIsDownloaded = true;
    oldC.type = "twitterSearch";
    oldC.isSaved = true;

    Feed fresh;
    fresh.links = stored.links;
    fresh.host = "http://site";
    fresh.entries = {item("C", c.changeThumbnail ? "http://site/c2.png" : "http://site/c.png"),
                     item("D")};
    fresh.entries[0].title = "C";
    // When the thumbnail URL is unchanged, the stored image {1,2,3} replaces this fresh {9}; when
    // it changed, the merged C ends up with no image at all.
    fresh.entries[0].thumbnailImage = platform::Data{9};

    // mergeFeed returns the stored feed itself, not a new one.
    Feed& merged = stored.mergeFeed(std::move(fresh));
    EXPECT_EQ(&merged, &stored) << c.name;
    EXPECT_EQ(titles(stored), c.expected) << c.name;
    const Entry& newC = stored.entries[0];
    if (c.changeThumbnail) {
      EXPECT_FALSE(newC.thumbnailImage) << c.name;
    } else {
      EXPECT_EQ(newC.thumbnailImage, (platform::Data{1, 2, 3})) << c.name;
    }
    EXPECT_TRUE(newC.mediaContentIsDownloaded) << c.name;
    EXPECT_EQ(newC.type, "twitterSearch") << c.name;
    // isSaved is not carried over, so the fresh C's false stays.
    EXPECT_FALSE(newC.isSaved) << c.name << ": the favourite flag comes from the fresh item";
    // The stored feed had no host, so the fresh feed's host is taken.
    EXPECT_EQ(stored.host, "http://site") << c.name;
  }
}

// 80 stored plus 60 fresh, with no shared guids, makes 140; the default cap keeps 100: all 60
// fresh, then stored old0 to old39.
TEST_F(FeedMergeTest, DefaultCapIsOneHundred) {
  Feed stored;
  for (int i = 0; i < 80; ++i) stored.entries.push_back(item("old" + std::to_string(i)));
  Feed fresh;
  for (int i = 0; i < 60; ++i) fresh.entries.push_back(item("new" + std::to_string(i)));
  stored.mergeFeed(std::move(fresh));
  ASSERT_EQ(stored.entries.size(), 100u);
  EXPECT_EQ(stored.entries.front().guid, "new0");
  EXPECT_EQ(stored.entries.back().guid, "old39");
}

// A fresh first link with another href drops the stored items ("other href" leaves only N); the
// same href, no links, or a first link without an href keep A after N. The link count shows the
// stored links are replaced by the fresh ones, even by none.
TEST_F(FeedMergeTest, LinkChangeReplacesTheOldItems) {
  struct Case {
    const char* name;
    std::vector<Link> freshLinks;
    std::vector<std::string> expected;
    std::size_t links;
  };
  const Case kCases[] = {
      {"other href", {Link("http://other/", std::nullopt, std::nullopt, std::nullopt)}, {"N"}, 1},
      {"same href",
       {Link("http://site/", std::nullopt, std::nullopt, std::nullopt)},
       {"N", "A"},
       1},
      {"no links keeps items", {}, {"N", "A"}, 0},
      {"first link without href", {Link()}, {"N", "A"}, 1},
  };
  for (const Case& c : kCases) {
    Feed stored;
    stored.links = {Link("http://site/", std::nullopt, std::nullopt, std::nullopt)};
    stored.entries = {item("A")};
    Feed fresh;
    fresh.links = c.freshLinks;
    fresh.entries = {item("N")};
    stored.mergeFeed(std::move(fresh));
    EXPECT_EQ(titles(stored), c.expected) << c.name;
    EXPECT_EQ(stored.links.size(), c.links) << c.name;
  }
}

// An entry without a guid never matches, so the stored "untitled" is appended after the fresh one
// and appears twice, while A matches and appears once.
TEST_F(FeedMergeTest, ItemsWithoutGuidAreAppendedAgain) {
  Feed stored;
  stored.entries = {item(std::nullopt), item("A")};
  Feed fresh;
  fresh.entries = {item(std::nullopt), item("A")};
  stored.mergeFeed(std::move(fresh));
  EXPECT_EQ(titles(stored), (std::vector<std::string>{"untitled", "A", "untitled"}));
}

// The merge as a plain linear search states it: each old item matches the first item with
// its guid among the fresh ones and the old ones already kept.
std::vector<Entry> mergedByLinearSearch(std::vector<Entry> stored, std::vector<Entry> fresh) {
  // Searching the growing merged list, not only the fresh items, means a stored duplicate of an
  // already appended stored guid merges into that earlier item instead of being appended.
  std::vector<Entry> merged = std::move(fresh);
  for (Entry& old : stored) {
    Entry* match = nullptr;
    for (Entry& candidate : merged) {
      // Both guids must be set; an unset guid matches nothing, not even another unset guid.
      if (old.guid && candidate.guid && *candidate.guid == *old.guid) {
        match = &candidate;
        break;
      }
    }
    if (!match) {
      merged.push_back(std::move(old));
      continue;
    }
    // The image moves only when both thumbnail URLs are set and equal; otherwise the match loses
    // any image it had.
    if (match->thumbnail && old.thumbnail && *match->thumbnail == *old.thumbnail)
      match->thumbnailImage = std::move(old.thumbnailImage);
    else
      match->thumbnailImage.reset();
    match->mediaContentIsDownloaded = old.mediaContentIsDownloaded;
    match->type = std::move(old.type);
  }
  return merged;
}

TEST_F(FeedMergeTest, RepeatedGuidsMatchTheFirstItemWithThem) {
  // Guids repeat within the stored items, within the fresh ones and across both; some
  // items have none. Each stored item carries state the merge may move. The fresh items
  // match stored ones anywhere in the list, only among the newest (as a feed's next copy
  // does), or none; either list may be empty; the cap is off or cuts the list short; the
  // feed may have moved to another site.
  std::uint32_t x = 7;
  // Fixed-seed generator, so every run builds the same items; it returns a value in [0, n).
  auto next = [&](std::uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  enum class Matches { kAnywhere, kNewest, kNone };
  auto guid = [&](Matches matches, bool isFresh, int i) -> std::optional<std::string> {
    // About one item in ten gets no guid.
    if (next(10) == 0) return std::nullopt;
    const std::string own = (isFresh ? "new" : "old") + std::to_string(i);
    switch (matches) {
      case Matches::kAnywhere:
        return "g" + std::to_string(next(40));
      case Matches::kNewest:  // the first ten stored items share ten guids with the fresh
        // Fresh items draw from g0 to g9 half the time, and stored items 0 to 9 always do, so
        // matches cluster at the head of the stored list.
        if (isFresh ? next(2) == 0 : i < 10) return "g" + std::to_string(next(10));
        return own;
      case Matches::kNone:
        return own;
    }
    return own;
  };
  auto make = [&](Matches matches, bool isFresh, int i) {
    // Three possible thumbnail URLs make both equal and different thumbnails between matched items
    // common.
    Entry e = item(guid(matches, isFresh, i), "http://site/" + std::to_string(next(3)) + ".png");
    e.title = (isFresh ? "new" : "old") + std::to_string(i);
    if (!isFresh) {
      e.thumbnailImage = platform::Data{std::uint8_t(i)};
      e.mediaContentIsDownloaded = i % 2 == 0;
      e.type = "type" + std::to_string(i);
    }
    return e;
  };
  const std::pair<int, int> kSizes[] = {{60, 25}, {60, 0}, {0, 25}, {1, 1}, {0, 0}};
  // -1 disables the cap; the other values cut some of the size pairs (60+25) and not others.
  for (int cap : {-1, 1, 10, 30, 70}) {
    useMaxStories(cap);
    for (Matches matches : {Matches::kAnywhere, Matches::kNewest, Matches::kNone}) {
      for (auto [storedCount, freshCount] : kSizes) {
        for (bool moved : {false, true}) {
          for (int round = 0; round < 4; ++round) {
            Feed stored;
            stored.links = {Link("http://site/", std::nullopt, std::nullopt, std::nullopt)};
            for (int i = 0; i < storedCount; ++i) stored.entries.push_back(make(matches, false, i));
            Feed fresh;
            fresh.links = {Link(moved ? "http://other/" : "http://site/", std::nullopt,
                                std::nullopt, std::nullopt)};
            for (int i = 0; i < freshCount; ++i) fresh.entries.push_back(make(matches, true, i));
            // A moved feed drops every stored item, so the reference merges the fresh items with
            // nothing.
            std::vector<Entry> expected = mergedByLinearSearch(
                moved ? std::vector<Entry>{}
                      : std::vector<Entry>(stored.entries.begin(), stored.entries.end()),
                {fresh.entries.begin(), fresh.entries.end()});
            // The cap applies after merging: with 85 merged items and a cap of 70, the last 15 go.
            if (cap >= 0 && expected.size() > std::size_t(cap)) expected.resize(std::size_t(cap));
            stored.mergeFeed(std::move(fresh));
            EXPECT_EQ(std::vector<Entry>(stored.entries.begin(), stored.entries.end()), expected)
                << "cap " << cap << " matches " << int(matches) << " sizes " << storedCount
                << "+" << freshCount << " moved " << moved << " round " << round;
          }
        }
      }
    }
  }
}

TEST_F(FeedMergeTest, StoredItemsAfterTheLastMatchedOneStayInPlace) {
  // A large list takes a fresh copy of its newest items without moving the rest.
  useMaxStories(-1);
  Feed stored;
  // Fresh has new0 to new4, then old0, old2, old4, old6, old8. The unmatched old1, old3, old5,
  // old7, old9 fill indexes 10 to 14, and from old10 on each stored item sits five places past its
  // number, so index 505 holds old500.
  for (int i = 0; i < 1000; ++i) stored.entries.push_back(item("old" + std::to_string(i)));
  const Entry* untouched = &stored.entries[500];
  Feed fresh;
  for (int i = 0; i < 5; ++i) fresh.entries.push_back(item("new" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) fresh.entries.push_back(item("old" + std::to_string(2 * i)));
  stored.mergeFeed(std::move(fresh));
  ASSERT_EQ(stored.entries.size(), 1005u);
  EXPECT_EQ(stored.entries[505].guid, "old500");
  // The same address shows the tail after the last matched item was neither copied nor moved.
  EXPECT_EQ(&stored.entries[505], untouched);
  EXPECT_EQ(stored.entries[10].guid, "old1");
  EXPECT_EQ(stored.entries[14].guid, "old9");
}

TEST_F(FeedMergeTest, TakesTheFreshItemsWithoutCopyingThem) {
  Feed stored;
  stored.entries = {item("A")};
  Feed fresh;
  fresh.entries = {item("B")};
  // 4096 characters exceed any small-string buffer, so data() points at a heap allocation that
  // survives only if the string is moved.
  fresh.entries[0].content = std::string(4096, 'x');
  const char* body = fresh.entries[0].content->data();
  stored.mergeFeed(std::move(fresh));
  ASSERT_EQ(titles(stored), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(stored.entries[0].content->data(), body);
}

TEST(FeedTest, ArchiveRoundTrip) {
  Feed feed;
  feed.host = "http://site";
  feed.links = {Link("http://site/", "alternate", "text/html", "Site")};
  Entry entry = item("A", "http://site/a.png");
  entry.geoPoint = GeoPoint{1.5f, 2.25f};
  feed.entries = {entry, item("B")};
  std::shared_ptr<Feed> back = Feed::decode(feed.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->host, feed.host);
  EXPECT_EQ(back->links, feed.links);
  EXPECT_EQ(back->entries, feed.entries);
  // Decoding empty data still gives a feed, with no entries, links or host.
  std::shared_ptr<Feed> empty = Feed::decode({});
  EXPECT_TRUE(empty->entries.empty() && empty->links.empty() && !empty->host);
}

}  // namespace
}  // namespace core
