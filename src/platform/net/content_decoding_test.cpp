/*
 * Checks how a Content-Encoding header maps to a coding, and how BodyInflater inflates gzip and
 * zlib bodies. The body may be handed over whole or in pieces, and the output is held to a byte
 * bound. Damaged, cut and empty streams are reported as such, and the bound is read from a
 * setting. Each BodyInflater starts with its bound, then takes append() calls that add to the
 * caller's string, then one finish() call.
 */
#include "platform/net/content_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/settings.h"
#include "platform/base/value.h"
#include "support/compressed.h"

namespace platform {
namespace {

using Status = BodyInflater::Status;
using testsupport::compressed;
using testsupport::Wrapper;

TEST(ContentDecodingTest, NamesTheCodingsItInflates) {
  struct Case {
    std::optional<std::string_view> header;
    ContentCoding coding;
  };
  // A missing or empty header counts as identity, and spaces around a name and letter case are
  // ignored. Two codings in one list ("gzip, br") are Unknown, as are names that are not codings
  // at all.
  static const Case cases[] = {
      {std::nullopt, ContentCoding::Identity}, {"", ContentCoding::Identity},
      {" identity ", ContentCoding::Identity}, {"gzip", ContentCoding::Inflatable},
      {"GZip", ContentCoding::Inflatable},     {" x-gzip", ContentCoding::Inflatable},
      {"deflate", ContentCoding::Inflatable},  {"br", ContentCoding::Unknown},
      {"gzip, br", ContentCoding::Unknown},    {"utf-8", ContentCoding::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentCodingOf(c.header), c.coding) << (c.header ? *c.header : "(none)");
  }
}

TEST(ContentDecodingTest, InflatesGzipAndZlibGivenInAnyPieces) {
  std::string text;
  // Each line carries a different number, so the output differs along its length and a piece
  // placed wrongly would show in the final comparison.
  for (int i = 0; i < 5000; ++i) text += "<item>" + std::to_string(i * 7919) + "</item>\n";
  for (Wrapper wrapper : {Wrapper::Gzip, Wrapper::Zlib}) {
    const std::string body = compressed(text, wrapper);
    ASSERT_FALSE(body.empty());
    // Three ways to split the body: the whole of it in one call, one byte per call, and 1000 bytes
    // per call.
    for (std::size_t piece : {body.size(), std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(wrapper)) + " in pieces of " +
                   std::to_string(piece));
      // The bound is exactly the inflated size, so reaching it without passing it must still end
      // in Done.
      BodyInflater inflater(text.size());
      std::string out;
      Status status = Status::More;
      for (std::size_t at = 0; at < body.size(); at += piece) {
        status = inflater.append(std::string_view(body).substr(at, piece), out);
        // Only the pieces before the last must report More; the last piece is the one that
        // completes the stream.
        if (at + piece < body.size()) {
          EXPECT_EQ(status, Status::More);
        }
      }
      EXPECT_EQ(status, Status::Done);
      // finish() after a Done stream still reports Done, and inflatedBytes() counts only what was
      // inflated, never the caller's string.
      EXPECT_EQ(inflater.finish(), Status::Done);
      EXPECT_EQ(out, text);
      EXPECT_EQ(inflater.inflatedBytes(), text.size());
    }
  }
}

TEST(ContentDecodingTest, StopsAtTheBoundAndKeepsNothingPastIt) {
  const std::string text(100000, 'z');
  const std::string body = compressed(text);
  struct Case {
    std::size_t bound;
    Status status;
    std::size_t kept;
  };
  // A bound equal to the size passes; one byte under it gives TooLarge. In that case exactly 99999
  // bytes are kept, so the output is cut at the bound and not at a block edge.
  static const Case cases[] = {
      {100000, Status::Done, 100000},
      {99999, Status::TooLarge, 99999},
      {10, Status::TooLarge, 10},
  };
  for (const Case& c : cases) {
    BodyInflater inflater(c.bound);
    // The string starts non-empty to show that append() adds after what the caller already has and
    // never clears it.
    std::string out = "kept";
    EXPECT_EQ(inflater.append(body, out), c.status) << c.bound;
    EXPECT_EQ(out.size(), 4 + c.kept) << c.bound;
    EXPECT_EQ(out.substr(0, 4), "kept") << c.bound;
    // Once over, it stays over and takes nothing more.
    EXPECT_EQ(inflater.append(body, out), c.status) << c.bound;
    EXPECT_EQ(out.size(), 4 + c.kept) << c.bound;
  }
}

TEST(ContentDecodingTest, DamagedAndCutStreamsAreNoBody) {
  const std::string body = compressed("<rss><channel/></rss>");
  {
    BodyInflater inflater(1 << 20);
    std::string out;
    // Plain XML with no compression wrapper is Damaged at once, and finish() repeats the same
    // status.
    EXPECT_EQ(inflater.append("<?xml version=\"1.0\"?><rss/>", out), Status::Damaged);
    EXPECT_EQ(inflater.finish(), Status::Damaged);
  }
  {
    BodyInflater inflater(1 << 20);
    std::string out;
    // A stream cut short looks fine until finish(), which is when the missing end is found.
    EXPECT_EQ(inflater.append(std::string_view(body).substr(0, body.size() - 6), out),
              Status::More);
    EXPECT_EQ(inflater.finish(), Status::Damaged);
  }
  {
    BodyInflater inflater(1 << 20);
    std::string out;
    EXPECT_EQ(inflater.finish(), Status::Damaged);  // nothing at all
  }
}

TEST(ContentDecodingTest, TheBoundIsTheSettingElseTheDefault) {
  EXPECT_EQ(maxInflatedBytes(), kMaxInflatedBytesSetting.fallback);
  {
    ScopedSetting bound(kMaxInflatedBytesSetting, Value(4096));
    EXPECT_EQ(maxInflatedBytes(), 4096u);
  }
  // A negative bound is not usable, so the fallback applies again, just as when the setting is not
  // set at all.
  ScopedSetting nonsense(kMaxInflatedBytesSetting, Value(-1));
  EXPECT_EQ(maxInflatedBytes(), kMaxInflatedBytesSetting.fallback);
}

}  // namespace
}  // namespace platform
