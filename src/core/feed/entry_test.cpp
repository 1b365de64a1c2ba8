/*
 * Tests for Entry and Link: the display-content fallback, the choice of media link, the story-page
 * script, the keyed-archive round trips including damaged thumbnails, and Link's media type checks
 * and stored form. The script tests read each assigned literal back with a scanner instead of
 * comparing raw text, so they check what a page would actually get. fullEntry gives each Entry
 * field a value other than its default, so an equality round trip fails if the archive drops any
 * field. Table-driven cases put their name into every failure message.
 */
#include "core/feed/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/base/date.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/ui/bitmap.h"
#include "support/javascript_literal_scanner.h"

namespace core {
namespace {

using Text = std::optional<std::string>;

TEST(EntryTest, DisplayContentFallsBackToSummaryThenTitle) {
  struct Case {
    const char* name;
    Text content, summary, title, expected;
  };
  // Empty and unset are both skipped for content and summary, but title is returned as it stands,
  // so the last case expects an unset result.
  static const Case kCases[] = {
      {"content wins", "Body", "Short", "T", "Body"},
      {"empty content gives summary", "", "Short", "T", "Short"},
      {"unset content gives summary", std::nullopt, "Short", "T", "Short"},
      {"unset content, empty summary gives title", std::nullopt, "", "T", "T"},
      {"nothing set gives unset title", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    Entry entry;
    entry.content = c.content;
    entry.summary = c.summary;
    entry.title = c.title;
    EXPECT_EQ(entry.getDisplayContent(), c.expected) << c.name;
  }
}

TEST(EntryTest, MediaLinkIsFirstVideoOrAudio) {
  Entry entry;
  // The untyped link is skipped and the image link does not match, so the audio link at index 2
  // wins even though a video link follows it.
  entry.links = {Link("http://a/i", std::nullopt, std::nullopt, std::nullopt),
                 Link("http://a/p", std::nullopt, "image/jpeg", std::nullopt),
                 Link("http://a/s", std::nullopt, "audio/mpeg", std::nullopt),
                 Link("http://a/v", std::nullopt, "video/mp4", std::nullopt)};
  ASSERT_TRUE(entry.getMediaLink());
  EXPECT_EQ(entry.getMediaLink()->href, "http://a/s");
  // Only the untyped and image links remain, so there is no media link.
  entry.links.resize(2);
  EXPECT_FALSE(entry.getMediaLink());
}

// Reads back the five values the script assigns, by scanning each literal.
std::map<std::string, std::string> scriptValues(const std::string& script) {
  std::map<std::string, std::string> values;
  const std::string prefix = "brevora_entry.";
  std::size_t pos = 0;
  // Each "brevora_entry." starts one assignment; the field name runs up to the next '='.
  while ((pos = script.find(prefix, pos)) != std::string::npos) {
    pos += prefix.size();
    const std::size_t equals = script.find('=', pos);
    const std::string field = script.substr(pos, equals - pos);
    if (field.find(' ') != std::string::npos) continue;  // "brevora_entry = new Object()"
    pos = equals + 1;
    // The scanner moves pos past the literal it reads, so the next character must be the ';'. A
    // value that closed its literal early would leave other text there.
    std::optional<std::string> value = testsupport::scanJavascriptLiteral(script, pos);
    EXPECT_TRUE(value) << "bad literal for " << field << " in " << script;
    // After an unreadable literal, pos no longer marks a known place, so scanning stops.
    if (!value) break;
    EXPECT_EQ(script[pos], ';') << field << " does not end after its literal: " << script;
    values[field] = *value;
  }
  return values;
}

TEST(EntryTest, ToJavascriptKeepsEveryValueInsideItsLiteral) {
  Entry entry;
  // The values hold quotes, backslashes, a closing script tag, line breaks and raw multibyte
  // UTF-8, each of which could end a literal or a script block if it were written unescaped.
  entry.guid = "http://a/1?x='1'\\";
  entry.title = "Tom's <b>news</b>\nday";
  entry.author = "O'Brien\nand\\co</script>";
  entry.updated = "Mon, 1 Jan 2024 \xE2\x80\xA8 9:00:00 AM";
  entry.content = "a\r\nb";
  const std::string script = entry.toJavascript();
  std::map<std::string, std::string> values = scriptValues(script);
  // guid, author and updated must come back byte for byte; only title and content are rewritten,
  // as the next expectations show.
  EXPECT_EQ(values["guid"], *entry.guid);
  // A line break is a blank, never nothing: the words on either side stay apart.
  EXPECT_EQ(values["title"], "Tom&apos;s &lt;b&gt;news&lt;/b&gt; day");
  EXPECT_EQ(values["author"], *entry.author);
  EXPECT_EQ(values["updated"], *entry.updated);
  // "\r\n" counts as one line break and becomes a single blank: "a b".
  EXPECT_EQ(values["content"], "a b");
  // Exactly five fields are assigned, so no value has spilled into an extra assignment.
  EXPECT_EQ(values.size(), 5u) << script;
  // The script must begin with eight tabs and then the object creation.
  EXPECT_EQ(script.rfind(std::string(8, '\t') + "brevora_entry = new Object(); ", 0), 0u) << script;
}

TEST(EntryTest, ToJavascriptWritesUnsetValuesAsNull) {
  Entry entry;
  entry.summary = "S";
  std::map<std::string, std::string> values = scriptValues(entry.toJavascript());
  EXPECT_EQ(values["guid"], "(null)");
  EXPECT_EQ(values["title"], "(null)");
  EXPECT_EQ(values["author"], "(null)");
  // With content unset, the content slot falls back to the summary "S".
  EXPECT_EQ(values["content"], "S");
}

Entry fullEntry() {
  Entry entry;
  entry.title = "T";
  entry.content = "C";
  entry.links = {Link("http://a/v", "enclosure", "video/mp4", "V")};
  entry.guid = "G";
  entry.author = "A";
  entry.updated = "Mon, 1 Jan 2024 9:00:00 AM";
  entry.thumbnail = "http://a/t.png";
  // A valid PNG of an 8 by 8 filled bitmap, so an undamaged round trip keeps it.
  entry.thumbnailImage = platform::encodePNG(platform::Bitmap::filled(8, 8, 0x336699ff));
  entry.mediaContentURL = "http://a/v";
  entry.mediaContentIsDownloaded = true;
  entry.mediaSummary = "M";
  entry.summary = "S";
  entry.formattedDescription = "F";
  entry.type = "twitterSearch";
  entry.useHost = true;
  entry.isSaved = true;
  entry.geoPoint = GeoPoint{51.5f, -0.125f};
  return entry;
}

// Regression: a stored thumbnail whose bytes were damaged stayed blank for good, since the
// lists fetch a thumbnail only where none is stored.
TEST(EntryTest, AStoredThumbnailThatNoLongerReadsIsLeftOutToBeFetchedAgain) {
  const Entry entry = fullEntry();
  ASSERT_TRUE(entry.thumbnailImage);
  const platform::Data& whole = *entry.thumbnailImage;
  const platform::Data cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  platform::Data overwritten = whole;
  std::fill(overwritten.begin() + 20, overwritten.end(), std::uint8_t{0x7f});
  // The three damages: the first half only, every byte from offset 20 overwritten, and only a
  // four-byte start.
  for (const platform::Data& damaged : {cut, overwritten, platform::Data{0x89, 'P', 'N', 'G'}}) {
    platform::Dictionary archive = entry.encode();
    archive["entry_thumbnail_image"] = platform::Value(damaged);
    const Entry back = Entry::decode(archive);
    EXPECT_FALSE(back.thumbnailImage) << damaged.size() << " bytes";
    EXPECT_EQ(back.thumbnail, entry.thumbnail) << "the address to fetch it from stays";
  }
}

TEST(EntryTest, ArchiveRoundTripThroughAFile) {
  const Entry entry = fullEntry();
  std::optional<platform::Data> bytes =
      platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(entry.encode()));
  ASSERT_TRUE(bytes);
  std::optional<platform::Value> back = platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes);
  ASSERT_TRUE(back && back->isDictionary());
  EXPECT_EQ(Entry::decode(*back->asDictionary()), entry);
  // An empty dictionary decodes to a default Entry.
  EXPECT_EQ(Entry::decode({}), Entry()) << "an empty archive gives the empty item";
}

TEST(EntryTest, DateUnderUpdatedReadsAsUnsetAndKeepsTheRest) {
  platform::Dictionary archive = fullEntry().encode();
  archive["entry_updated"] = platform::Value(platform::Date{1000.0});
  archive["unknown_key"] = platform::Value("ignored");
  Entry expected = fullEntry();
  expected.updated.reset();
  // Only `updated` is lost; the unknown key changes nothing.
  EXPECT_EQ(Entry::decode(archive), expected);
}

TEST(LinkTest, MediaTests) {
  struct Case {
    const char* name;
    Text type;
    bool video, image, audio;
  };
  static const Case kCases[] = {
      {"video", "video/mp4", true, false, false},
      {"image", "image/png", false, true, false},
      {"audio", "audio/mpeg", false, false, true},
      {"case-sensitive", "Video/MP4", false, false, false},
      {"no type", std::nullopt, false, false, false},
  };
  for (const Case& c : kCases) {
    Link link("http://a/x", std::nullopt, c.type, std::nullopt);
    EXPECT_EQ(link.isVideo(), c.video) << c.name;
    EXPECT_EQ(link.isImage(), c.image) << c.name;
    EXPECT_EQ(link.isAudio(), c.audio) << c.name;
    // isMedia is true exactly when one of the three checks is.
    EXPECT_EQ(link.isMedia(), c.video || c.image || c.audio) << c.name;
  }
}

TEST(LinkTest, HttpLiveStreamingNeedsATypeAndM3u8) {
  // Captures the log so the test can check the lines isHttpLiveStreaming writes.
  platform::ScopedLogCapture capture;
  // An uppercase ".M3U8" passes when a type is given; the same address without a type fails.
  EXPECT_TRUE(Link("http://a/index.M3U8", std::nullopt, "application/x-mpegURL", std::nullopt)
                  .isHttpLiveStreaming());
  EXPECT_FALSE(
      Link("http://a/index.M3U8", std::nullopt, std::nullopt, std::nullopt).isHttpLiveStreaming());
  EXPECT_FALSE(
      Link("http://a/v.mp4", std::nullopt, "video/mp4", std::nullopt).isHttpLiveStreaming());
  EXPECT_TRUE(capture.contains("the link to test: http://a/index.M3U8"));
  EXPECT_TRUE(capture.contains("returning YES for httplivestreaming"));
  EXPECT_TRUE(capture.contains("returning NO for httplivestreaming"));
}

TEST(LinkTest, ArchiveRoundTripKeepsUnsetFields) {
  const Link link("http://a/", std::nullopt, "text/html", "Home");
  EXPECT_EQ(Link::decode(link.encode()), link);
  // An unset rel writes no key at all, rather than an empty value.
  EXPECT_FALSE(link.encode().contains("link_rel"));
}

}  // namespace
}  // namespace core
