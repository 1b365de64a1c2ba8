#include "core/feed/feed_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/net/content_decoding.h"
#include "support/compressed.h"
#include "support/host_names.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestReply;
using testsupport::waitFor;

// Records every callback; the record lives outside the delegate so that a test can look at
// it after the delegate is gone.
struct Record {
  std::vector<std::string> calls;
  std::vector<float> totals;
  std::unique_ptr<Feed> feed;
  int endings = 0;  // done + error
};

class RecordingDelegate : public FeedParserDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  void feedParserStartedCallback(FeedParser&) override { add("started"); }
  void feedParserLoadingCallback(FeedParser& p) override {
    if (record_->calls.empty() || record_->calls.back() != "loading") add("loading");
    record_->totals.push_back(p.feedTotal());
  }
  void feedParserProcessingCallback(FeedParser&) override { add("processing"); }
  void feedParserIncrementProcessingProgress() override { add("increment"); }
  void feedParserDoneCallback(std::unique_ptr<Feed> feed) override {
    add("done");
    record_->feed = std::move(feed);
    ++record_->endings;
  }
  void feedParserDidEndWithError() override {
    add("error");
    ++record_->endings;
  }

 private:
  void add(const char* name) { record_->calls.emplace_back(name); }
  std::shared_ptr<Record> record_;
};

class FeedParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    // Every download must be over before the server and the loop go away.
    EXPECT_TRUE(waitFor([] { return FeedParser::feedQueue().operationCount() == 0; }));
    server_.stop();
  }

  struct Run {
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::unique_ptr<RecordingDelegate> delegate;
    std::unique_ptr<FeedParser> parser;
  };

  std::unique_ptr<Run> start(const std::string& path,
                             platform::Duration window = FeedParser::kRunLoopWindow) {
    return startAt(server_.url(path), window);
  }
  std::unique_ptr<Run> startAt(const std::string& url,
                               platform::Duration window = FeedParser::kRunLoopWindow) {
    auto run = std::make_unique<Run>();
    run->delegate = std::make_unique<RecordingDelegate>(run->record);
    run->parser = std::make_unique<FeedParser>(url, run->delegate.get());
    run->parser->setRunLoopWindow(window);
    run->parser->parse();
    return run;
  }

  // Waits for the ending, then a little longer so that a second ending would show.
  static void finish(Run& run) {
    ASSERT_TRUE(waitFor([&] { return run.record->endings > 0; }));
    ASSERT_TRUE(waitFor([] { return FeedParser::feedQueue().operationCount() == 0; }));
    EXPECT_EQ(run.record->endings, 1);
  }

  static HttpTestReply xmlReply(std::string body) {
    HttpTestReply reply;
    reply.headers = {{"Content-Type", "text/xml"}};
    reply.body = std::move(body);
    return reply;
  }

  testsupport::HttpTestServer server_;
};

constexpr const char* kRSS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rss version=\"2.0\"><channel><title>Chan</title><link>http://example.com/</link>"
    "<item><title>First</title><link>http://example.com/1</link><guid>g1</guid></item>"
    "<item><title>Second</title><link>http://example.com/2</link><guid>g2</guid></item>"
    "</channel></rss>";

constexpr const char* kAtom =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>"
    "<link href=\"http://example.org/\"/>"
    "<entry><title>Atom one</title><link href=\"http://example.org/a1\"/><id>a1</id></entry>"
    "</feed>";

TEST_F(FeedParserTest, DeliversCallbacksInOrderAndSendsUserAgent) {
  server_.enqueue(xmlReply(kRSS));
  auto run = start("/rss");
  finish(*run);
  const std::vector<std::string> expected = {"started",   "loading",   "processing",
                                             "increment", "increment", "done"};
  EXPECT_EQ(run->record->calls, expected);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), FeedParser::kUserAgent);
  EXPECT_EQ(run->parser->feedDone(), static_cast<float>(std::string(kRSS).size()));
}

TEST_F(FeedParserTest, ParsesRSSAndAtomEndToEnd) {
  struct Case {
    const char* body;
    std::vector<std::string> titles;
    std::vector<std::string> hrefs;
  };
  const Case cases[] = {
      {kRSS, {"First", "Second"}, {"http://example.com/1", "http://example.com/2"}},
      {kAtom, {"Atom one"}, {"http://example.org/a1"}},
  };
  for (const Case& c : cases) {
    server_.enqueue(xmlReply(c.body));
    auto run = start("/feed");
    finish(*run);
    ASSERT_TRUE(run->record->feed) << c.body;
    const Feed& feed = *run->record->feed;
    ASSERT_EQ(feed.entries.size(), c.titles.size()) << c.body;
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
      EXPECT_EQ(feed.entries[i].title.value_or(""), c.titles[i]) << c.body;
      ASSERT_FALSE(feed.entries[i].links.empty()) << c.body;
      EXPECT_EQ(feed.entries[i].links[0].href.value_or(""), c.hrefs[i]) << c.body;
    }
  }
}

// The feed's server reached by its address and by the name the machine gives it; a name
// that resolves nowhere ends with the error callback.
TEST_F(FeedParserTest, ReachesTheServerByNameAndByNumber) {
  for (const auto& c : testsupport::hostNameCases()) {
    if (c.resolves) server_.enqueue(xmlReply(kRSS));
    auto run = startAt("http://" + c.host + ":" + std::to_string(server_.port()) + "/named");
    finish(*run);
    if (c.resolves) {
      ASSERT_TRUE(run->record->feed) << c.host;
      EXPECT_EQ(run->record->feed->entries.size(), 2u) << c.host;
    } else {
      EXPECT_EQ(run->record->calls.back(), "error") << c.host;
    }
  }
}

// Regression: a body sent gzip-compressed although nobody asked for it was parsed as it
// came, and gave no story and no error. It is inflated within the bound of every
// compressed body; one that does not inflate, or would pass the bound, ends with the
// error callback (the screen keeps its stories) and a log line.
TEST_F(FeedParserTest, CompressedBodyIsInflatedOrEndsWithOneError) {
  using testsupport::compressed;
  using testsupport::Wrapper;
  const std::string gzipped = compressed(kRSS);
  ASSERT_FALSE(gzipped.empty());
  struct Case {
    const char* name;
    std::string encoding;
    std::string body;
    HttpTestReply::Framing framing = HttpTestReply::Framing::ContentLength;
    const char* logged = nullptr;  // when it fails
  };
  const Case cases[] = {
      {"gzip", "gzip", gzipped},
      {"gzip, chunked", "gzip", gzipped, HttpTestReply::Framing::Chunked},
      {"x-gzip, read to the close", "x-gzip", gzipped, HttpTestReply::Framing::Close},
      {"deflate (zlib)", "deflate", compressed(kRSS, Wrapper::Zlib)},
      {"labelled gzip, sent plain", "gzip", kRSS, HttpTestReply::Framing::ContentLength,
       "does not inflate"},
      {"inflating past the bound", "gzip", compressed(std::string(kRSS) + std::string(5000, ' ')),
       HttpTestReply::Framing::ContentLength, "inflates to more than 4096 bytes"},
  };
  platform::ScopedSetting bound(platform::kMaxInflatedBytesSetting, platform::Value(4096));
  for (const Case& c : cases) {
    platform::ScopedLogCapture capture;
    HttpTestReply reply = xmlReply(c.body);
    reply.headers.emplace_back("Content-Encoding", c.encoding);
    reply.framing = c.framing;
    server_.enqueue(reply);
    auto run = start("/compressed");
    finish(*run);
    if (!c.logged) {
      ASSERT_TRUE(run->record->feed) << c.name;
      ASSERT_EQ(run->record->feed->entries.size(), 2u) << c.name;
      EXPECT_EQ(run->record->feed->entries[1].title, "Second") << c.name;
      // Progress counts what came over the wire.
      EXPECT_EQ(run->parser->feedDone(), static_cast<float>(c.body.size())) << c.name;
    } else {
      const std::vector<std::string> expected = {"started", "loading", "error"};
      EXPECT_EQ(run->record->calls, expected) << c.name;
      EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    }
  }
}

// Regression: a compressed reply cut short dropped the whole refresh, where a plain one cut
// short keeps the stories that came whole. What inflated is read, with a log line.
TEST_F(FeedParserTest, ReplyCutShortKeepsTheStoriesThatCameWhole) {
  std::string items;
  for (int i = 0; i < 40; ++i) {
    items += "<item><title>Story " + std::to_string(i) + "</title><guid>g" + std::to_string(i) +
             "</guid><description>" + std::to_string(i * 7919) + " tides and " +
             std::to_string(i * 104729) + " boats</description></item>";
  }
  const std::string feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">"
                           "<channel><title>Chan</title>" + items + "</channel></rss>";
  const std::string gzipped = testsupport::compressed(feed);
  // Framed by the connection's close, a body cut short looks whole to the client; one whose
  // announced length is cut short is a lost connection, and a failed download.
  struct Case {
    const char* name;
    std::string body;
    const char* encoding;
    HttpTestReply::Framing framing;
    std::size_t sent = std::string::npos;
  };
  const Case cases[] = {
      {"gzip cut in the middle", gzipped.substr(0, gzipped.size() / 2), "gzip",
       HttpTestReply::Framing::ContentLength},
      {"gzip without its trailer", gzipped.substr(0, gzipped.size() - 8), "gzip",
       HttpTestReply::Framing::Chunked},
      {"gzip read to a close that comes early", gzipped, "gzip", HttpTestReply::Framing::Close,
       gzipped.size() / 2},
      {"plain read to a close that comes early", feed, nullptr, HttpTestReply::Framing::Close,
       feed.size() / 2},
  };
  for (const Case& c : cases) {
    platform::ScopedLogCapture capture;
    HttpTestReply reply = xmlReply(c.body);
    if (c.encoding) reply.headers.emplace_back("Content-Encoding", c.encoding);
    reply.framing = c.framing;
    reply.sendBodyBytes = c.sent;
    if (c.sent != std::string::npos) reply.ending = HttpTestReply::Ending::Close;
    server_.enqueue(reply);
    auto run = start("/cut");
    finish(*run);
    ASSERT_TRUE(run->record->feed) << c.name;
    const EntryList& entries = run->record->feed->entries;
    ASSERT_GE(entries.size(), 2u) << c.name;
    EXPECT_LE(entries.size(), 40u) << c.name;
    // The last story may be cut inside its guid.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
      EXPECT_EQ(entries[i].guid, "g" + std::to_string(i)) << c.name;
    }
    if (c.encoding) {
      EXPECT_TRUE(capture.contains("ends before its compressed data does")) << c.name;
    }
  }
}

// Regression: an entry's link "item0.html" stayed relative, and the in-app browser opened
// an empty address. Relative addresses are read against xml:base, else against the address
// that answered, redirects followed.
TEST_F(FeedParserTest, RelativeAddressesReadAgainstTheAddressThatAnswered) {
  const std::string feed =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xmlns:media=\"http://search.yahoo.com/mrss/\"><title>T</title><link href=\"/\"/>"
      "<entry><title>E0</title><id>e0</id><link href=\"item0.html\"/>"
      "<media:thumbnail url=\"pic0.png\"/>"
      "<link rel=\"enclosure\" type=\"audio/mpeg\" href=\"../audio/a0.mp3\"/></entry>"
      "<entry xml:base=\"http://cdn.example/posts/\"><title>E1</title><id>e1</id>"
      "<link href=\"item1.html\"/></entry></feed>";
  HttpTestReply moved;
  moved.status = 301;
  moved.reason = "Moved Permanently";
  moved.headers = {{"Location", "/feeds/updates.atom"}};
  server_.route("GET", "/old/feed", moved);
  server_.route("GET", "/feeds/updates.atom", xmlReply(feed));
  auto run = start("/old/feed");
  finish(*run);
  ASSERT_TRUE(run->record->feed);
  const Feed& f = *run->record->feed;
  const std::string origin = server_.url("");
  EXPECT_EQ(f.links.at(0).href, origin + "/");
  ASSERT_EQ(f.entries.size(), 2u);
  const Entry& first = f.entries[0];
  ASSERT_EQ(first.links.size(), 2u);
  EXPECT_EQ(first.links[0].href, origin + "/feeds/item0.html");
  EXPECT_EQ(first.thumbnail, origin + "/feeds/pic0.png");
  EXPECT_EQ(first.links[1].href, origin + "/audio/a0.mp3");
  EXPECT_EQ(first.mediaContentURL, origin + "/audio/a0.mp3");
  EXPECT_EQ(f.entries[1].links.at(0).href, "http://cdn.example/posts/item1.html");
}

TEST_F(FeedParserTest, DecodesTitlesByDetectedEncoding) {
  struct Case {
    const char* name;
    std::string body;
    std::string title;
    std::string contentType = "text/xml";
  };
  const std::string item = "<rss><channel><item><title>";
  const std::string end = "</title></item></channel></rss>";
  auto declaring = [&](const char* encoding, const std::string& title) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>" + item + title +
           end;
  };
  // Each code unit of ASCII text as UTF-16LE, without a byte-order mark.
  auto utf16le = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  // Keeps the first non-ASCII byte beyond the 75 bytes that are examined for the declaration.
  const std::string pad = "<!-- a comment long enough to push the title further -->";
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  const Case cases[] = {
      {"declared ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + pad + item + "Caf\xE9" + end,
       "Caf\xC3\xA9"},
      {"declared ISO-8859-1 with the bytes of Windows-1252",
       declaring("ISO-8859-1", "\x80\x93ok\x94"), "\xE2\x82\xAC\xE2\x80\x9Cok\xE2\x80\x9D"},
      {"declared Utf-8 (falls through, read as UTF-8)",
       "<?xml version=\"1.0\" encoding=\"Utf-8\"?>" + item + "Caf\xC3\xA9" + end, "Caf\xC3\xA9"},
      {"declared windows-1256",
       "<?xml version=\"1.0\" encoding=\"windows-1256\"?>" + item + "\xC7" + end, "\xD8\xA7"},
      {"declared koi8-r", declaring("koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4"), privet},
      {"declared windows-1251", declaring("windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2"), privet},
      {"declared windows-1252", declaring("windows-1252", "\x80\x93ok\x94"),
       "\xE2\x82\xAC\xE2\x80\x9Cok\xE2\x80\x9D"},
      {"declared euc-kr", declaring("euc-kr", "\xBE\xC8\xB3\xE7"), "\xEC\x95\x88\xEB\x85\x95"},
      {"declared gb2312", declaring("gb2312", "\xD6\xD0\xCE\xC4"), "\xE4\xB8\xAD\xE6\x96\x87"},
      {"declared big5", declaring("big5", "\xA4\xA4\xA4\xE5"), "\xE4\xB8\xAD\xE6\x96\x87"},
      {"declared shift_jis", declaring("shift_jis", "\x93\xFA\x96\x7B"),
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"server's charset, nothing declared", item + "\xF0\xD2\xC9\xD7\xC5\xD4" + end, privet,
       "text/xml; charset=KOI8-R"},
      {"the declaration before the server's charset",
       declaring("windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2"), privet,
       "application/rss+xml; charset=koi8-r"},
      {"UTF-16LE without byte-order mark, declared",
       utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + item + "Sixteen" + end), "Sixteen"},
      {"UTF-16LE without byte-order mark or declaration", utf16le(item + "Sixteen" + end),
       "Sixteen"},
      {"undeclared invalid UTF-8 read as Windows-1252", item + "Caf\xE9 \x80" + end,
       "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"body under 75 bytes examined whole",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><item><title>\xE9</title></item>",
       "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    HttpTestReply reply = xmlReply(c.body);
    reply.headers = {{"Content-Type", c.contentType}};
    server_.enqueue(reply);
    auto run = start("/enc");
    finish(*run);
    ASSERT_TRUE(run->record->feed) << c.name;
    ASSERT_EQ(run->record->feed->entries.size(), 1u) << c.name;
    EXPECT_EQ(run->record->feed->entries[0].title.value_or(""), c.title) << c.name;
  }
}

TEST_F(FeedParserTest, ReportsExpectedLengthOrMinusOne) {
  struct Case {
    HttpTestReply::Framing framing;
    float total;
  };
  const Case cases[] = {
      {HttpTestReply::Framing::ContentLength, static_cast<float>(std::string(kRSS).size())},
      {HttpTestReply::Framing::Chunked, -1.0f},
      {HttpTestReply::Framing::Close, -1.0f},
  };
  for (const Case& c : cases) {
    HttpTestReply reply = xmlReply(kRSS);
    reply.framing = c.framing;
    server_.enqueue(reply);
    auto run = start("/len");
    finish(*run);
    ASSERT_FALSE(run->record->totals.empty()) << int(c.framing);
    EXPECT_EQ(run->record->totals.front(), c.total) << int(c.framing);
    EXPECT_EQ(run->parser->feedTotal(), c.total) << int(c.framing);
    EXPECT_EQ(run->record->calls.back(), "done") << int(c.framing);
  }
}

TEST_F(FeedParserTest, HttpErrorStatusEndsWithOneError) {
  HttpTestReply reply = xmlReply("<html><body>missing</body></html>");
  reply.status = 404;
  reply.reason = "Not Found";
  server_.enqueue(reply);
  auto run = start("/missing");
  finish(*run);
  const std::vector<std::string> expected = {"started", "error"};
  EXPECT_EQ(run->record->calls, expected);
}

// Regression: a 200 MB feed was read whole and cost gigabytes. A body past the limit ends
// the download with the error callback (the screen keeps its stored stories) and a log
// line, whether its length is announced or not.
TEST_F(FeedParserTest, BodyPastTheLimitEndsWithOneErrorAndALogLine) {
  struct Case {
    const char* name;
    HttpTestReply reply;
  };
  HttpTestReply announced;  // a head that announces too much, and no body
  announced.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                  std::to_string(FeedParser::kMaxFeedBytes + 1) + "\r\n\r\n";
  HttpTestReply unannounced = xmlReply(std::string(FeedParser::kMaxFeedBytes + 1, ' '));
  unannounced.framing = HttpTestReply::Framing::Close;
  const Case kCases[] = {{"announced", announced},
                         {"read until the connection closes", unannounced}};
  // The window is not what these cases test: a loaded machine may take longer than the
  // usual one to move 32 MB, and what arrived by then would be parsed.
  const auto window = testsupport::kWaitTimeout;
  for (const Case& c : kCases) {
    platform::ScopedLogCapture capture;
    server_.enqueue(c.reply);
    auto run = start("/huge", window);
    finish(*run);
    EXPECT_EQ(run->record->calls.back(), "error") << c.name;
    EXPECT_TRUE(capture.contains("feed download stopped: the feed is larger than")) << c.name;
  }
  // At the limit, a body still reads.
  HttpTestReply atLimit = xmlReply(kRSS);
  atLimit.body.resize(FeedParser::kMaxFeedBytes, ' ');
  server_.enqueue(atLimit);
  auto run = start("/at-limit", window);
  finish(*run);
  ASSERT_TRUE(run->record->feed);
  EXPECT_EQ(run->record->feed->entries.size(), 2u);
}

TEST_F(FeedParserTest, ClosedPortEndsWithOneError) {
  testsupport::HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  std::string url = closed.url("/gone");
  closed.stop();
  auto record = std::make_shared<Record>();
  RecordingDelegate delegate(record);
  FeedParser parser(url, &delegate);
  parser.parse();
  ASSERT_TRUE(waitFor([&] { return record->endings > 0; }));
  ASSERT_TRUE(waitFor([] { return FeedParser::feedQueue().operationCount() == 0; }));
  const std::vector<std::string> expected = {"started", "error"};
  EXPECT_EQ(record->calls, expected);
}

TEST_F(FeedParserTest, TransferSlowerThanWindowEndsWithExactlyOneCallback) {
  struct Case {
    const char* name;
    bool partialBody;  // else the whole reply is held
    const char* ending;
  };
  const Case cases[] = {
      {"stalled after the response: what arrived is parsed", true, "done"},
      {"no response at all", false, "error"},
  };
  for (const Case& c : cases) {
    auto gate = std::make_shared<testsupport::Gate>();
    HttpTestReply reply = xmlReply(kRSS);
    if (c.partialBody) {
      // Part of the body, then nothing more on an open connection.
      std::string part = std::string(kRSS).substr(0, 60);
      reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                  std::to_string(std::string(kRSS).size()) + "\r\n\r\n" + part;
    } else {
      reply.holdBeforeHead = gate;
    }
    server_.enqueue(reply);
    auto run = start("/slow", 300ms);
    finish(*run);
    EXPECT_EQ(run->record->calls.back(), c.ending)
        << c.name << " " << testing::PrintToString(run->record->calls);
    if (c.partialBody) {
      ASSERT_TRUE(run->record->feed) << c.name;
      EXPECT_TRUE(run->record->feed->entries.empty()) << c.name;
    }
    gate->open();
  }
}

TEST_F(FeedParserTest, DestroyedDelegateOrParserGetsNoCallback) {
  struct Case {
    const char* name;
    bool destroyParser;
  };
  const Case cases[] = {{"delegate destroyed", false}, {"parser and delegate destroyed", true}};
  for (const Case& c : cases) {
    auto gate = std::make_shared<testsupport::Gate>();
    HttpTestReply reply = xmlReply(kRSS);
    reply.holdBeforeHead = gate;
    server_.enqueue(reply);
    auto run = start("/held");
    ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); })) << c.name;
    std::size_t before = run->record->calls.size();
    run->delegate.reset();
    if (c.destroyParser) run->parser.reset();
    gate->open();
    ASSERT_TRUE(waitFor([] { return FeedParser::feedQueue().operationCount() == 0; })) << c.name;
    // The download posted whatever it had for the main loop before its operation ended.
    ASSERT_TRUE(testsupport::runPostedWork()) << c.name;
    EXPECT_EQ(run->record->calls.size(), before) << c.name;
    EXPECT_EQ(run->record->endings, 0) << c.name;
  }
}

TEST_F(FeedParserTest, FeedRootWithoutAtomNamespaceGivesEmptyFeed) {
  server_.enqueue(
      xmlReply("<feed><entry><title>x</title><link href=\"http://e/x\"/></entry></feed>"));
  auto run = start("/plainfeed");
  finish(*run);
  ASSERT_TRUE(run->record->feed);
  EXPECT_TRUE(run->record->feed->entries.empty());
  EXPECT_EQ(run->record->calls.back(), "done");
}

TEST_F(FeedParserTest, QueueRunsAtMostTwoDownloadsAtOnce) {
  std::vector<std::shared_ptr<testsupport::Gate>> gates;
  for (int i = 0; i < 3; ++i) {
    gates.push_back(std::make_shared<testsupport::Gate>());
    HttpTestReply reply = xmlReply(kRSS);
    reply.holdBeforeHead = gates.back();
    server_.enqueue(reply);
  }
  std::vector<std::unique_ptr<Run>> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(start("/q" + std::to_string(i)));

  ASSERT_TRUE(waitFor([&] { return gates[0]->hasWaiter() && gates[1]->hasWaiter(); }));
  // The third download stays queued while two are held.
  EXPECT_FALSE(waitFor([&] { return server_.requestCount() > 2; }, 200ms));
  gates[0]->open();
  ASSERT_TRUE(waitFor([&] { return gates[2]->hasWaiter(); }));
  gates[1]->open();
  gates[2]->open();
  for (auto& run : runs) finish(*run);
  for (auto& run : runs) EXPECT_EQ(run->record->calls.back(), "done");
}

// The process ends while two feeds download (one waiting for its reply, one stalled
// partway through its body) and a third waits behind them: the exit ends them at once,
// telling no delegate (their screens may be gone), instead of waiting for the run-loop
// window to close. Runs in a fresh process; its alarm, half the window, fails an exit
// that waits for it.
TEST_F(FeedParserTest, ExitEndsTheRunningDownloadsWithoutAReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A report at exit ends the process with a code of its own.
  class ExitOnEnding : public FeedParserDelegate {
   public:
    void feedParserLoadingCallback(FeedParser&) override { ++loading; }
    void feedParserProcessingCallback(FeedParser&) override { std::_Exit(3); }
    void feedParserDoneCallback(std::unique_ptr<Feed>) override { std::_Exit(3); }
    void feedParserDidEndWithError() override { std::_Exit(4); }
    int loading = 0;
  };
  EXPECT_EXIT(
      {
        auto gate = std::make_shared<testsupport::Gate>();
        HttpTestReply held = xmlReply(kRSS);
        held.holdBeforeHead = gate;
        server_.enqueue(held);
        HttpTestReply partial = xmlReply(kRSS);
        partial.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                      std::to_string(std::string(kRSS).size()) + "\r\n\r\n" +
                      std::string(kRSS).substr(0, 60);
        server_.enqueue(partial);
        ExitOnEnding waiting;
        ExitOnEnding stalled;
        ExitOnEnding queued;
        FeedParser first(server_.url("/held"), &waiting);
        first.parse();
        if (!waitFor([&] { return gate->hasWaiter(); })) std::_Exit(5);
        FeedParser second(server_.url("/partial"), &stalled);
        second.parse();
        FeedParser third(server_.url("/queued"), &queued);
        third.parse();
        if (!waitFor([&] { return stalled.loading > 0; })) std::_Exit(5);
        if (FeedParser::feedQueue().operationCount() != 3) std::_Exit(6);
        ::alarm(unsigned(FeedParser::kRunLoopWindow.count() / 2));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FeedParserURLTest, NormalizesBlanksAndEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" http://a.example/b%20c\n", "http://a.example/b%20c"},
      {"http://a.example/b c", "http://a.example/b%20c"},
      {"http://a.example/caf%E9", "http://a.example/caf%E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(FeedParser::normalizeURL(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace core
