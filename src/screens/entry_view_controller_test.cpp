// The story page with its HTML really loaded into the engine: the filled template, the
// link routing of real clicks, paging, the action sheet and its share actions, and the
// navigation bar that hides while the person reads.
#include "screens/entry_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/feed/feed_document.h"
#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/ui_settings.h"
#include "screens/screens_test_support.h"
#include "screens/snoop_window.h"
#include "screens/variety_table_cell.h"
#include "screens/webpage_view_controller.h"
#include "social/social_settings.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::ScopedSetting;
using platform::Value;
using testsupport::waitFor;

// Every position of the template once, in order, with the elements the page's scripts use.
constexpr const char* kTemplate =
    "<html><head><script type=\"text/javascript\">%@</script>"
    "<style>h1 { color: #%@; } body { margin: 0; }</style>%@<title>%@</title></head>"
    "<body><div id=\"author\">%@</div><div id=\"updated\">%@</div>"
    "<div id=\"play-button-container\" style=\"display:none\"><img src=\"%@\"></div>"
    "<img id=\"brevora-thumbnail-image\" src=\"\"><div id=\"content\">%@</div>"
    "<div style=\"width: 10%%\"></div></body></html>";

// Builds a link that sets only its address and, optionally, its type; the other two constructor
// positions stay empty. A type of "audio/mpeg" is what makes an entry a media story in the tests
// below.
core::Link link(const std::string& href, std::optional<std::string> type = std::nullopt) {
  return core::Link(href, std::nullopt, std::move(type), std::nullopt);
}

// A minimal story whose guid is derived from its title, so entries with different titles differ.
// Its content carries a paragraph with id "para" that tests read back from the engine. The first
// link is optional because the action button appears only when an entry has a non-empty link.
core::Entry entry(const std::string& title, std::optional<core::Link> first = std::nullopt) {
  core::Entry e;
  e.guid = "guid-" + title;
  e.title = title;
  e.author = "Ann";
  e.updated = "Fri, 11 Dec 2026";
  e.content = "<p id=\"para\">Body of " + title + "</p>";
  if (first) e.links.push_back(*first);
  return e;
}

// Runs each story page in a real window with a tab bar and a navigation controller, on top of the
// bundle and configuration that the base fixture provides.
class EntryViewControllerTest : public test_support::ScreenTest {
 protected:
  // The template uses every placeholder once. The play button file holds three bytes, and the
  // bundle name holds an escaped ampersand, which the mail body must escape again as "Harbour
  // &amp; Town".
  void writeBundleFiles() override {
    testsupport::writeFile(bundle_.path() / "entry_view_header.html", kTemplate);
    testsupport::writeFile(bundle_.path() / "play-button.jpg", "jpg");
    testsupport::writeFile(bundle_.path() / "Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName"
                           "</key><string>Harbour &amp; Town</string></dict></plist>");
  }

  // Releases this fixture's window and controllers before the base fixture's own teardown runs.
  void TearDown() override {
    close();
    ScreenTest::TearDown();
  }

  // The page for entry `index`, pushed over a list in the first tab of a window on screen,
  // with its page loaded.
  EntryViewController& open(std::vector<core::Entry> entries, int index, int tabTag = 0) {
    // Each call replaces the page from any earlier call, so a test that loops over cases starts
    // each case in a fresh window with a fresh feed.
    close();
    feed_ = std::make_shared<core::Feed>();
    // The fixture keeps the feed in feed_, so tests can check that a pushed browser got the same
    // shared feed.
    feed_->entries.assign(entries.begin(), entries.end());
    // Two untitled segments: tests treat index 0 as the previous entry and index 1 as the next.
    // The control is momentary, so a tap does not leave a segment selected.
    control_ = std::make_shared<platform::SegmentedControl>(std::vector<std::string>{"", ""});
    control_->setMomentary(true);
    // A plain root view controller means the story page is pushed second, as it would be over a
    // list.
    nav_ = std::make_shared<platform::NavigationController>(
        std::make_shared<platform::ViewController>());
    // The tab's tag chooses the module whose snippets and mobilizer rule the page uses. Tests pass
    // tags that name no module to check the empty case.
    nav_->tabBarItem().setTag(tabTag);
    tabs_ = std::make_shared<platform::TabBarController>();
    tabs_->setViewControllers({nav_});
    // The window must be key and visible for the pushed page to load its view and appear, which is
    // when its web view starts loading.
    window_ = std::make_unique<SnoopWindow>();
    window_->setRootViewController(tabs_.get());
    window_->makeKeyAndVisible();
    auto page = std::make_shared<EntryViewController>(feed_, index, false);
    // The control is handed over before the push so the page can take it into the navigation bar
    // when it appears.
    page->setChangePageButton(control_);
    nav_->pushViewController(page, false);
    // EXPECT, not ASSERT, because gtest's ASSERT macros can only be used in functions that return
    // void, and this one returns a reference.
    EXPECT_TRUE(waitForPage(*page));
    return *page;
  }

  // The page of `e` alone, in a feed whose site is a loopback address, loaded again after
  // the site is known: based on the site when the entry uses it, on about:blank otherwise.
  EntryViewController& openOnFeedSite(core::Entry e, bool useHost) {
    // Set before open(), because open() copies the entry into the feed.
    e.useHost = useHost;
    EntryViewController& page = open({std::move(e)}, 0);
    {
      // The host is written under the feed's mutex, the same lock the page takes when it reads the
      // feed.
      std::lock_guard lock(page.feed()->mutex());
      // Port 1 on loopback is only a base address, seen through the web view's request URL.
      // Nothing is fetched from it.
      page.feed()->host = "http://127.0.0.1:1/";
    }
    // Builds the page again and loads it now that the host is set. The title is the same as in the
    // first load, so waitForPage also checks that loading has finished.
    page.resizeWebpage();
    EXPECT_TRUE(waitForPage(page));
    return page;
  }

  // The window goes first: it shows the tab bar controller.
  void close() {
    window_.reset();
    tabs_.reset();
    nav_.reset();
  }

  // The page has loaded: its title came from the template's title element.
  [[nodiscard]] static bool waitForPage(EntryViewController& page) {
    // An index outside the feed, or an entry with no title, gives an empty title to wait for.
    const std::string title = page.entry() ? page.entry()->title.value_or("") : "";
    // Three conditions are checked together. After resizeWebpage() the title already matches from
    // the previous load, so isLoading and readyState are what show that the new load has
    // completed.
    return waitFor([&] {
      return !page.webView()->isLoading() &&
             page.webView()->stringByEvaluatingJavaScriptFromString("document.readyState") ==
                 "complete" &&
             page.webView()->title() == title;
    });
  }

  // Null when the top of the stack is not a story page, for example when the in-app browser has
  // been pushed.
  EntryViewController* top() const {
    return dynamic_cast<EntryViewController*>(nav_->topViewController());
  }
  static std::string eval(EntryViewController& page, const std::string& script) {
    return page.webView()->stringByEvaluatingJavaScriptFromString(script);
  }

  // Kept between calls to open(), so a test can compare the feed and control it built with those
  // the page and the browser received.
  std::shared_ptr<core::Feed> feed_;
  std::shared_ptr<platform::SegmentedControl> control_;
  std::shared_ptr<platform::NavigationController> nav_;
  std::shared_ptr<platform::TabBarController> tabs_;
  std::unique_ptr<SnoopWindow> window_;
};

// ---- the page ----

TEST(FillTemplateTest, FillsInOnePassAndKeepsValuesAsData) {
  struct Case {
    const char* format;
    std::vector<std::string> values;
    const char* expected;
  };
  // Worked case 2: the first "%@" takes the value "%@", which is copied as it is and never scanned
  // again, and the second takes "x", giving "%@|x". Case 4 has one value for two placeholders, so
  // the second is filled with "". Case 5 has no "%@", so "%d", "%s" and the trailing lone "%" are
  // copied unchanged.
  const Case cases[] = {
      {"a%@b%@c", {"1", "2"}, "a1b2c"},
      {"%@|%@", {"%@", "x"}, "%@|x"},       // a value's "%@" is never filled
      {"100%% %@", {"sure"}, "100% sure"},  // "%%" is a percent sign
      {"%@ and %@", {"one"}, "one and "},   // missing values are empty
      {"%d %s %", {}, "%d %s %"},           // other conversions stay as written
  };
  // Streaming the format labels a failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(fillTemplate(c.format, c.values), c.expected) << c.format;
}

TEST_F(EntryViewControllerTest, PageIsTheTemplateFilledWithTheEntryEscaped) {
  // Title colour 255, 128, 0 becomes the hex digits FF, 80 and 00, so the style line reads
  // "#FF8000".
  writeConfiguration(
      "<key>configuration</key><dict><key>row_title_red</key><integer>255</integer>"
      "<key>row_title_green</key><integer>128</integer><key>row_title_blue</key>"
      "<integer>0</integer></dict>");
  // The title and author contain characters that HTML escaping must rewrite. The date contains
  // "%@", which the one-pass fill must leave as text rather than fill with a later value.
  core::Entry e = entry("Tide & <Times>");
  e.author = "O'Neil \"the Pilot\"";
  e.updated = "%@ today";
  EntryViewController& page = open({e}, 0);

  // The play button goes into the page as a data URL built from the bundle's image file, not as a
  // path.
  const std::string play = "data:image/jpeg;base64,anBn";  // the bundle's "jpg"
  // Only the fields are escaped. The entry's content stays raw HTML, the script block holds
  // toJavascript() verbatim, the snippet position is empty because no modules are configured, and
  // "10%%" becomes "10%".
  const std::string expected =
      "<html><head><script type=\"text/javascript\">" + e.toJavascript() +
      "</script><style>h1 { color: #FF8000; } body { margin: 0; }</style><title>Tide &amp; "
      "&lt;Times&gt;</title></head><body><div id=\"author\">O&apos;Neil &quot;the "
      "Pilot&quot;</div><div id=\"updated\">%@ today</div><div id=\"play-button-container\" "
      "style=\"display:none\"><img src=\"" +
      play +
      "\"></div><img id=\"brevora-thumbnail-image\" src=\"\"><div id=\"content\"><p "
      "id=\"para\">Body of Tide & <Times></p></div><div style=\"width: 10%\"></div></body></html>";
  EXPECT_EQ(page.pageHTML(), expected);

  // The engine shows the same page: fields read back as the text they were.
  EXPECT_EQ(page.webView()->title(), "Tide & <Times>");
  EXPECT_EQ(eval(page, "document.getElementById('author').textContent"), "O'Neil \"the Pilot\"");
  EXPECT_EQ(eval(page, "document.getElementById('updated').textContent"), "%@ today");
  EXPECT_EQ(eval(page, "brevora_entry.author"), "O'Neil \"the Pilot\"");
  // The content is HTML, so "<Times>" parses as an element and the paragraph's text stops at "Body
  // of Tide & ".
  EXPECT_EQ(eval(page, "document.getElementById('para').textContent"), "Body of Tide & ");
  // The entry does not ask for its feed's host, so the page is based on about:blank.
  EXPECT_EQ(page.webView()->request()->url(), "about:blank");  // no host asked for
}

// What a person reads of a story, for each way a feed writes its text: the list row's
// headline and summary, and the story page's title and body as the engine shows them.
TEST_F(EntryViewControllerTest, StoryTextReadsAlikeInTheListAndOnThePage) {
  // Wraps one item in an RSS 2.0 channel and adds the item's link after the caller's fields. Every
  // case below keeps the default UTF-8 declaration.
  auto rss = [](const std::string& item, const std::string& declared = "UTF-8") {
    return "<?xml version=\"1.0\" encoding=\"" + declared +
           "\"?>\n<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\"><channel>"
           "<title>Harbour</title><link>http://harbour.example/</link><item>" + item +
           "<link>http://harbour.example/1</link></item></channel></rss>";
  };
  // The same wrapping for an Atom entry, again with the link placed after the caller's fields.
  auto atom = [](const std::string& entry) {
    return "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Harbour"
           "</title><link href=\"http://harbour.example/\"/><entry>" + entry +
           "<link href=\"http://harbour.example/1\"/></entry></feed>";
  };
  // headline is both the list row's headline and the page's title. summary is the row's summary
  // label. body is the page content's trimmed innerText.
  struct Case {
    const char* name;
    std::string feed;
    std::string headline;  // also the page's title
    std::string summary;
    std::string body;
  };
  const std::string apostrophe = "It\xE2\x80\x99s";
  // Runs of newlines and tabs collapse to one space. A media:title does not replace the real
  // title. CDATA and doubly escaped references come out as plain text. In the markup case the row
  // summary keeps a double space where tags were removed, while the page's innerText collapses it.
  // The declared-UTF-8 case holds bytes that are not valid UTF-8 and must still read as UTF-8
  // text.
  const Case cases[] = {
      {"line breaks and tabs",
       rss("<title>Breaking\nnews:\tstorm hits\ntown</title>"
           "<description>A storm\nhits the\r\n\ttown.</description>"),
       "Breaking news: storm hits town", "A storm hits the town.", "A storm hits the town."},
      {"an extension's title first",
       rss("<media:title>Video file title</media:title><title>Real title</title>"
           "<description>Body</description>"),
       "Real title", "Body", "Body"},
      {"escaped markup in a title",
       rss("<title>History of the &lt;blink&gt; tag</title><description>Text</description>"),
       "History of the <blink> tag", "Text", "Text"},
      {"a CDATA title and description holding < and >",
       rss("<title><![CDATA[5 < 6 & 7 > 3]]></title>"
           "<description><![CDATA[5 < 6 & 7 > 3]]></description>"),
       "5 < 6 & 7 > 3", "5 < 6 & 7 > 3", "5 < 6 & 7 > 3"},
      {"numeric references escaped twice",
       rss("<title>It&amp;#146;s here</title>"
           "<description>It&amp;#146;s here &amp;amp; now</description>"),
       apostrophe + " here", apostrophe + " here & now", apostrophe + " here & now"},
      {"markup escaped in a description",
       rss("<title>Menu</title><description>&lt;p&gt;Caf&amp;eacute; &lt;b&gt;open&lt;/b&gt;, "
           "&amp;lt;b&amp;gt; is a tag&lt;/p&gt;</description>"),
       "Menu", "Caf\xC3\xA9  open , <b> is a tag", "Caf\xC3\xA9 open, <b> is a tag"},
      {"Windows-1252 under a declaration of UTF-8",
       rss(std::string(80, ' ') + "<title>Caf\xE9 cr\xE8me</title>"
           "<description>\x93" "Cr\xE8me\x94</description>"),
       "Caf\xC3\xA9 cr\xC3\xA8me", "\xE2\x80\x9C" "Cr\xC3\xA8me\xE2\x80\x9D",
       "\xE2\x80\x9C" "Cr\xC3\xA8me\xE2\x80\x9D"},
      {"an Atom body of plain text holding a tag's name",
       atom("<title>Tags</title><content type=\"text\">History of the &lt;blink&gt;\ntag: "
            "5 &lt; 6 &amp; 7</content>"),
       "Tags", "History of the <blink> tag: 5 < 6 & 7", "History of the <blink> tag: 5 < 6 & 7"},
  };
  // Each case parses its own feed and opens a new page, so no state carries over between cases.
  for (const Case& c : cases) {
    std::unique_ptr<core::Feed> feed;
    {
      // Captures the parser's log output while this block runs.
      platform::ScopedLogCapture quiet;
      feed = core::parseFeedDocument(core::feedDocument(platform::bytesOf(c.feed)), nullptr);
    }
    // ASSERT stops the case before front() would be called on an empty list.
    ASSERT_EQ(feed->entries.size(), 1u) << c.name;
    const core::Entry story = feed->entries.front();

    // A list cell made directly, showing the same parsed entry as the page does.
    VarietyTableCell row(platform::TableViewCell::Style::Default, std::nullopt, std::nullopt, "Row");
    row.setupCellWithEntry(story, false);
    EXPECT_EQ(row.headlineLabel().text(), c.headline) << c.name;
    EXPECT_EQ(row.summaryLabel().text(), c.summary) << c.name;

    EntryViewController& page = open({story}, 0);
    EXPECT_EQ(page.webView()->title(), c.headline) << c.name;
    EXPECT_EQ(eval(page, "document.getElementById('content').innerText.trim()"), c.body) << c.name;
  }
}

// Each value would end a script element or a JS string literal if inserted raw: the title and
// author contain "</script>", and the guid closes a quote and a parenthesis. The checks read all
// of them back unchanged and find no injected element.
TEST_F(EntryViewControllerTest, ScriptBreakingValuesStayData) {
  core::Entry e = entry("</script><script>document.title='owned'</script>");
  e.content = "plain";
  e.guid = "g'); document.title='owned2'; ('";
  e.author = "</script><b id=\"injected\">x</b>";
  EntryViewController& page = open({e}, 0);
  EXPECT_EQ(eval(page, "brevora_entry.guid"), *e.guid);
  EXPECT_EQ(eval(page, "brevora_entry.author"), *e.author);
  EXPECT_EQ(eval(page, "document.getElementById('injected') === null"), "true");
  EXPECT_EQ(page.webView()->title(), *e.title);
}

// Runs the same entry with useHost off and on. Only the entry's own flag decides whether the
// page's base is the feed's site.
TEST_F(EntryViewControllerTest, BaseURLIsTheFeedHostOnlyForEntriesThatUseIt) {
  for (bool useHost : {false, true}) {
    EntryViewController& page = openOnFeedSite(entry("Hosted"), useHost);
    EXPECT_EQ(page.webView()->request()->url(), useHost ? "http://127.0.0.1:1/" : "about:blank")
        << useHost;
  }
}

// The snippets fill the template's third placeholder, between its own "</style>" and "<title>",
// with the JS snippet before the CSS one.
TEST_F(EntryViewControllerTest, SnippetsComeFromTheSelectedTabsModuleOnly) {
  struct Case {
    const char* name;
    std::string modules;
    std::string expected;
  };
  const Case cases[] = {
      {"none", "<dict><key>fields</key><dict/></dict>", ""},
      {"both",
       "<dict><key>fields</key><dict><key>js_snippet</key><string>&lt;script&gt;var a;"
       "&lt;/script&gt;</string><key>css_snippet</key><string>&lt;style&gt;p{}&lt;/style"
       "&gt;</string></dict></dict>",
       "<script>var a;</script><style>p{}</style>"},
      {"css only",
       "<dict><key>fields</key><dict><key>css_snippet</key><string>&lt;style&gt;p{}"
       "&lt;/style&gt;</string></dict></dict>",
       "<style>p{}</style>"},
      {"no module list", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty modules string writes a configuration with no modules key, which covers the case
    // where no module is found.
    writeConfiguration(c.modules.empty() ? ""
                                         : "<key>modules</key><array>" + c.modules + "</array>");
    EntryViewController& page = open({entry("S")}, 0);
    const std::string html = page.pageHTML();
    const std::string between = "</style>";
    // find() returns the template's own "</style>", which comes before any snippet's, so in the
    // "both" case the substring still includes the snippet's "<style>p{}</style>".
    std::size_t start = html.find(between) + between.size();
    EXPECT_EQ(html.substr(start, html.find("<title>") - start), c.expected);
  }
}

// The page's module is the one its tab's tag names, wherever the tab now sits: here the
// first tab holds module 1 (the user moved it), so its snippets and its mobilizer rule
// apply, not those of module 0.
TEST_F(EntryViewControllerTest, TheModuleIsTheOneTheTabsTagNames) {
  // webLinkPressed() needs both the mobilizer address and a reachable network before it pushes the
  // browser.
  ScopedSetting mobilizer(kMobilizerURLSetting, Value("http://127.0.0.1:1/m"));
  ScopedSetting online("reachability", Value("wifi"));
  writeConfiguration(
      "<key>modules</key><array>"
      "<dict><key>fields</key><dict><key>js_snippet</key><string>&lt;!--zero--&gt;</string>"
      "</dict></dict>"
      "<dict><key>fields</key><dict><key>js_snippet</key><string>&lt;!--one--&gt;</string>"
      "<key>use_google_mobilizer</key><true/></dict></dict></array>");
  struct Case {
    int tag;
    const char* snippet;  // "" for none
    bool mobilized;
  };
  // Tag 1 names module 1, which has the "one" snippet and the mobilizer. Tag 0 names module 0. Tag
  // 2 is past the two modules and tag -1 is negative, so for both the page finds no module: no
  // snippet and no mobilizer.
  for (const Case& c : {Case{1, "<!--one-->", true}, Case{0, "<!--zero-->", false},
                        Case{2, "", false}, Case{-1, "", false}}) {
    SCOPED_TRACE(c.tag);
    EntryViewController& page = open({entry("T", link("http://127.0.0.1:1/t"))}, 0, c.tag);
    // There is only one tab, so it is the selected one whatever its tag.
    ASSERT_EQ(tabs_->selectedIndex(), 0);
    const std::string html = page.pageHTML();
    EXPECT_EQ(html.find("<!--zero-->") != std::string::npos, std::string(c.snippet) == "<!--zero-->");
    EXPECT_EQ(html.find("<!--one-->") != std::string::npos, std::string(c.snippet) == "<!--one-->");
    page.webLinkPressed();
    ASSERT_EQ(nav_->topViewController(), app_.browser.get());
    // rfind with a start position of 0 tests only for a prefix. A mobilized address starts with
    // the service URL followed by "?u=".
    EXPECT_EQ(app_.browser->entryURL().rfind("http://127.0.0.1:1/m?u=", 0) == 0, c.mobilized)
        << app_.browser->entryURL();
  }
}

// An "audio/mpeg" first link marks the entry as media. The play button container is shown once
// loading has finished, and the network activity indicator is off by then.
TEST_F(EntryViewControllerTest, MediaEntryShowsItsPlayButtonAfterLoad) {
  EntryViewController& page =
      open({entry("Song", link("http://127.0.0.1:1/a.mp3", "audio/mpeg"))}, 0);
  EXPECT_TRUE(waitFor([&] {
    return eval(page, "document.getElementById('play-button-container').style.display") == "block";
  }));
  EXPECT_FALSE(platform::Application::sharedApplication().networkActivityIndicatorVisible());
}

// Regression: the play button was a "file:" URL, which the engine refuses to a page based
// on about:blank or the feed's site, so every media story showed the text "Play".
TEST_F(EntryViewControllerTest, PlayButtonImageLoadsInThePage) {
  // A real 40x30 JPEG replaces the three-byte file, and it is written before open() so the page
  // embeds it.
  auto jpeg = platform::encodeJPEG(platform::Bitmap::filled(40, 30, 0xFF0000FF), 90);
  ASSERT_TRUE(jpeg);
  testsupport::writeFile(bundle_.path() / "play-button.jpg",
                         std::string(jpeg->begin(), jpeg->end()));
  for (bool useHost : {false, true}) {
    SCOPED_TRACE(useHost ? "based on the feed's site" : "based on about:blank");
    EntryViewController& page =
        openOnFeedSite(entry("Song", link("http://127.0.0.1:1/a.mp3", "audio/mpeg")), useHost);
    const std::string image = "document.querySelector('#play-button-container img')";
    // An image's complete flag is also true when the image is broken, so naturalWidth being 40 is
    // what shows it actually decoded.
    EXPECT_TRUE(waitFor([&] { return eval(page, image + ".complete") == "true"; }));
    EXPECT_EQ(eval(page, image + ".naturalWidth"), "40");
  }
}

// The thumbnail contains quotes, a semicolon and a comment marker. Its src attribute must equal
// the exact text, which shows it was assigned as a string literal.
TEST_F(EntryViewControllerTest, TwitterThumbnailIsSetAsAStringLiteral) {
  core::Entry e = entry("Tweet");
  e.type = "twitterSearch";
  e.thumbnail = "http://127.0.0.1:1/a.png?x='1';alert(2)//";
  EntryViewController& page = open({e}, 0);
  EXPECT_TRUE(waitFor([&] {
    return eval(page, "document.getElementById('brevora-thumbnail-image').getAttribute('src')") ==
           *e.thumbnail;
  }));
}

// ---- links ----

TEST_F(EntryViewControllerTest, ClickedLinksAreRoutedByScheme) {
  // The engine refuses some ports (such as 1) before asking anybody: a real server's.
  testsupport::HttpTestServer server;
  // The server provides a real port the engine will navigate to, so clicked links reach the page's
  // routing.
  ASSERT_TRUE(server.start());
  const std::string site = server.url("");
  enum class Went { Browser, SystemURL, Audio, Nothing };
  struct Case {
    std::string href;
    std::optional<core::Link> media;
    Went went;
    std::string expectedURL;
  };
  const Case cases[] = {
      {site + "/story", std::nullopt, Went::Browser, site + "/story"},
      {site + "/?next=play://x", std::nullopt, Went::Browser, site + "/?next=play://x"},
      {"play://media", link("http://127.0.0.1:1/a.mp3", "audio/mpeg"), Went::Audio, ""},
      {"play://media", std::nullopt, Went::Nothing, ""},
      {"browser://example.test/x?u=browser://y", std::nullopt, Went::SystemURL,
       "http://example.test/x?u=browser://y"},
      {"http://itunes.apple.com/app/id1", std::nullopt, Went::SystemURL,
       "http://itunes.apple.com/app/id1"},
      {site + "/itunes.apple.com", std::nullopt, Went::Browser, site + "/itunes.apple.com"},
      // Regression: these pushed a blank in-app browser.
      {"mailto:a@example.test?subject=Tides", std::nullopt, Went::SystemURL,
       "mailto:a@example.test?subject=Tides"},
      {"tel:+15550100", std::nullopt, Went::SystemURL, "tel:+15550100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    // A fresh browser for each case, so an entryURL from an earlier case cannot satisfy a later
    // one.
    app_.browser = std::make_shared<WebpageViewController>();
    core::Entry e = entry("Links");
    e.content = "<a id=\"go\" href=\"" + c.href + "\">go</a>";
    if (c.media) e.links.push_back(*c.media);
    EntryViewController& page = open({e}, 0);
    auto& app = platform::Application::sharedApplication();
    // Counts taken before the click, so each case looks only at what its own click added.
    const std::size_t opened = app.openedURLs().size();
    const std::size_t refused = page.webView()->navigationsRefused();

    // A real click makes the engine ask the page's shouldStartLoadWithRequest about the
    // navigation.
    eval(page, "document.getElementById('go').click()");
    switch (c.went) {
      case Went::Browser:
        ASSERT_TRUE(waitFor([&] { return nav_->topViewController() == app_.browser.get(); }));
        EXPECT_EQ(app_.browser->entryURL(), c.expectedURL);
        // "desc" is the parent name the page gives the browser when it pushes it.
        EXPECT_EQ(app_.browser->parentController(), "desc");
        break;
      case Went::SystemURL:
        ASSERT_TRUE(waitFor([&] { return app.openedURLs().size() > opened; }));
        EXPECT_EQ(app.openedURLs().back(), c.expectedURL);
        EXPECT_EQ(nav_->topViewController(), &page);
        break;
      case Went::Audio:
        ASSERT_TRUE(waitFor([&] { return page.moviePlayer() != nullptr; }));
        EXPECT_EQ(nav_->topViewController(), &page);
        break;
      case Went::Nothing:
        // The click is refused: the page stays as it was. The page decides a click at
        // once, so what it would open is there when the refusal is.
        ASSERT_TRUE(waitFor([&] { return page.webView()->navigationsRefused() > refused; }));
        EXPECT_EQ(nav_->topViewController(), &page);
        EXPECT_EQ(page.moviePlayer(), nullptr);
        EXPECT_EQ(app.openedURLs().size(), opened);
        break;
    }
    // Every clicked link is handled elsewhere or refused, so the story itself is never replaced.
    EXPECT_EQ(page.webView()->title(), "Links");  // the page itself never navigated
  }
}

TEST_F(EntryViewControllerTest, MobilizerModulesOpenTheReformattedPage) {
  ScopedSetting mobilizer(kMobilizerURLSetting, Value("http://127.0.0.1:1/m"));
  writeConfiguration(
      "<key>modules</key><array><dict><key>fields</key><dict><key>use_google_mobilizer</key>"
      "<true/></dict></dict></array>");
  // Worked example: the leading space and trailing newline are trimmed, "a%20b" is unescaped to "a
  // b", and the whole address is escaped again as one value. ':' becomes %3A, '/' becomes %2F, '?'
  // %3F, '=' %3D, '&' %26 and the space %20, followed by the service's fixed parameters.
  EntryViewController& page = open({entry("M", link(" http://127.0.0.1:1/a%20b?c=d&e=f\n"))}, 0);
  // Set after open(), because only webLinkPressed() checks reachability.
  ScopedSetting online("reachability", Value("wifi"));
  page.webLinkPressed();
  ASSERT_EQ(nav_->topViewController(), app_.browser.get());
  EXPECT_EQ(app_.browser->entryURL(),
            "http://127.0.0.1:1/m?u=http%3A%2F%2F127.0.0.1%3A1%2Fa%20b%3Fc%3Dd%26e%3Df"
            "&btnGo=Go&source=wax&ie=UTF-8&oe=UTF-8");
}

// Hosts are compared after parsing, not as substrings. Letter case is ignored and subdomains
// count. A path containing the host name, a longer label ending in it, the host used as a prefix
// of another domain, and a non-web scheme all fail.
TEST(EntryLinkHelpersTest, StoreHostIsMatchedByHostNotBySubstring) {
  struct Case {
    const char* url;
    bool onStore;
  };
  const Case cases[] = {
      {"http://itunes.apple.com/app/id1", true}, {"https://ITUNES.apple.com/", true},
      {"http://eu.itunes.apple.com/x", true},    {"http://evil.test/itunes.apple.com", false},
      {"http://notitunes.apple.com/", false},    {"http://itunes.apple.com.evil.test/", false},
      {"ftp://itunes.apple.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOnHost(c.url, "itunes.apple.com"), c.onStore) << c.url;
  EXPECT_EQ(urlScheme("PLAY://x"), "play");
  EXPECT_EQ(urlScheme("no scheme"), "");
}

// ---- paging ----

TEST_F(EntryViewControllerTest, SegmentsFollowThePositionInTheFeed) {
  struct Case {
    int count;
    int index;
    bool up;
    bool down;
  };
  // Segment 0 (previous) is enabled when index > 0, and segment 1 (next) when index < count - 1.
  // For a single entry, index 0 of 1 disables both.
  const Case cases[] = {
      {3, 0, false, true}, {3, 2, true, false}, {3, 1, true, true}, {1, 0, false, false}};
  for (const Case& c : cases) {
    std::vector<core::Entry> entries;
    for (int i = 0; i < c.count; ++i) entries.push_back(entry("E" + std::to_string(i)));
    open(std::move(entries), c.index);
    EXPECT_EQ(control_->isEnabledForSegmentAtIndex(0), c.up) << c.count << " " << c.index;
    EXPECT_EQ(control_->isEnabledForSegmentAtIndex(1), c.down) << c.count << " " << c.index;
    // Shown, and moved into the navigation controller's bar.
    EXPECT_FALSE(control_->isHidden());
    EXPECT_EQ(control_->superview(), &nav_->navigationBar());
  }
}

TEST_F(EntryViewControllerTest, PagingReplacesThePageAndLeavesTheOldOneForTheEndOfTheTurn) {
  EntryViewController& first = open({entry("A"), entry("B"), entry("C")}, 0);
  // A weak reference shows when the navigation stack and the run loop have both released the first
  // page.
  std::weak_ptr<platform::ViewController> old = nav_->viewControllers().back();
  // Tapping "next" replaces the top page with one for index 1 rather than pushing, which is why
  // the stack still holds two controllers.
  ASSERT_TRUE(control_->tapSegment(1));
  EntryViewController* second = top();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, &first);
  EXPECT_EQ(second->storyIndex(), 1);
  EXPECT_EQ(second->changePageButton(), control_);
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
  // The old page stays alive until the current run-loop turn ends, so it is gone only after
  // waiting for the new page to load.
  EXPECT_FALSE(old.expired());  // kept until the run loop's turn ends
  ASSERT_TRUE(waitForPage(*second));
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(second->webView()->title(), "B");

  // Back to index 0: segment 0 is now disabled, which shows the new top page updated the shared
  // control.
  ASSERT_TRUE(control_->tapSegment(0));
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->storyIndex(), 0);
  // Only the page on top follows the control.
  EXPECT_FALSE(control_->isEnabledForSegmentAtIndex(0));
}

// ---- action sheet and sharing ----

TEST_F(EntryViewControllerTest, ActionSheetEntriesFollowTheFlagsAndTheSavedState) {
  struct Case {
    const char* name;
    std::string configuration;
    bool saved;
    std::vector<std::string> titles;
  };
  // Turns on every share flag in the configuration.
  const std::string all = test_support::kAllShareFlags;
  // The favourites item reads Remove when the entry is already saved and Add otherwise. With no
  // flags set only the browser item and Cancel remain. Order is always the browser, Twitter,
  // Facebook, email, favourites, then Cancel.
  const Case cases[] = {
      {"everything",
       all,
       false,
       {"View in Browser", "Share on Twitter", "Share on Facebook", "Send in Email",
        "Add to Favorites", "Cancel"}},
      {"saved",
       all,
       true,
       {"View in Browser", "Share on Twitter", "Share on Facebook", "Send in Email",
        "Remove from Favorites", "Cancel"}},
      {"flags off", "", false, {"View in Browser", "Cancel"}},
      {"mail only",
       "<key>share_email</key><true/>",
       false,
       {"View in Browser", "Send in Email", "Cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfiguration("<key>configuration</key><dict>" + c.configuration + "</dict>");
    core::Entry e = entry("Sheet", link("http://127.0.0.1:1/s"));
    e.isSaved = c.saved;
    EntryViewController& page = open({e}, 0);
    auto button = page.navigationItem().rightBarButtonItem();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->systemItem(), platform::BarButtonItem::SystemItem::Action);
    // Cleared before the tap, so exactly one shown sheet means this tap opened it.
    platform::ActionSheet::clearShownSheets();
    ASSERT_TRUE(button->tap());
    ASSERT_EQ(platform::ActionSheet::shownSheets().size(), 1u);
    EXPECT_EQ(platform::ActionSheet::shownSheets()[0]->buttonTitles(), c.titles);
    EXPECT_EQ(platform::ActionSheet::shownSheets()[0]->title(), "");
  }
}

TEST_F(EntryViewControllerTest, ActionButtonNeedsALinkAndNoHideWeblinkSetting) {
  struct Case {
    const char* name;
    std::string topLevel;
    std::optional<core::Link> first;
    bool button;
  };
  // An empty href counts as no link. hide_weblink_button sits at the configuration's top level,
  // not inside "configuration".
  const Case cases[] = {
      {"link", "", link("http://127.0.0.1:1/x"), true},
      {"no link", "", std::nullopt, false},
      {"empty href", "", link(""), false},
      {"hidden", "<key>hide_weblink_button</key><true/>", link("http://127.0.0.1:1/x"), false},
  };
  for (const Case& c : cases) {
    writeConfiguration(c.topLevel);
    EntryViewController& page = open({entry("B", c.first)}, 0);
    EXPECT_EQ(page.navigationItem().rightBarButtonItem() != nullptr, c.button) << c.name;
  }
}

TEST_F(EntryViewControllerTest, SharingGoesThroughTheShareScreensMadeOnce) {
  // The Facebook key comes from settings. The captured logs are checked at the end to confirm it
  // is never written to them.
  ScopedSetting key(kFacebookApiKeySetting, Value("key-from-settings"));
  writeConfiguration(
      "<key>configuration</key><dict><key>share_twitter</key><true/><key>share_facebook</key>"
      "<true/></dict>");
  core::Entry e = entry("Share me", link("http://127.0.0.1:1/s"));
  e.thumbnail = "http://127.0.0.1:1/t.png";
  // Worked cut: 140 'a's, then blanks at character positions 140, 145 and 148. The last blank
  // within the first 150 characters is at 148, so the prepared description is the 'a's plus " tail
  // of" plus "...".
  e.formattedDescription = std::string(140, 'a') + " tail of a long description that runs on";
  EntryViewController& page = open({e}, 0);
  platform::ScopedLogCapture logs;

  // Opens the action sheet and taps the item whose title matches. A title missing from the sheet
  // gives an index past the end, so the tap fails the assertion.
  auto choose = [&](std::string_view title) {
    page.actionButtonTapped();
    auto sheet = platform::ActionSheet::shownSheets().back();
    const auto& titles = sheet->buttonTitles();
    int index = static_cast<int>(std::find(titles.begin(), titles.end(), title) - titles.begin());
    ASSERT_TRUE(sheet->tapButtonAtIndex(index)) << title;
  };
  // Two rounds of both services. The request count below is still two, so each share screen is
  // built once and then presented again.
  for (int round = 0; round < 2; ++round) {
    choose(kShareOnTwitterTitle);
    ASSERT_NE(page.modalViewController(), nullptr);
    EXPECT_EQ(page.modalViewController(), page.sharing().twitterShareController());
    page.dismissModalViewControllerAnimated(false);
    choose(kShareOnFacebookTitle);
    EXPECT_EQ(page.modalViewController(), page.sharing().facebookShareController());
    page.dismissModalViewControllerAnimated(false);
  }
  ASSERT_EQ(shares_.requests.size(), 2u);  // one screen per service, reused
  const ShareScreenRequest& twitter = shares_.requests[0];
  EXPECT_EQ(twitter.serviceType, ShareScreenRequest::Service::Twitter);
  EXPECT_EQ(twitter.title, "Share me");
  EXPECT_EQ(twitter.url, "http://127.0.0.1:1/s");
  const ShareScreenRequest& facebook = shares_.requests[1];
  EXPECT_EQ(facebook.serviceType, ShareScreenRequest::Service::Facebook);
  EXPECT_EQ(facebook.apiKey, "key-from-settings");
  EXPECT_EQ(facebook.apiSecret, kFacebookApiSecretSetting.fallback);
  EXPECT_EQ(facebook.templateId, std::nullopt);
  ASSERT_EQ(shares_.prepared.size(), 2u);
  EXPECT_EQ(shares_.prepared[0].first, "http://127.0.0.1:1/t.png");
  EXPECT_EQ(shares_.prepared[0].second, std::string(140, 'a') + " tail of...");
  for (const std::string& line : logs.lines())
    EXPECT_EQ(line.find("key-from-settings"), std::string::npos) << line;
}

TEST(FacebookDescriptionTest, ShortensAtTheLastBlankOfTheFirst150Characters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string word150 = std::string(150, 'w');
  // 70 'a's, a blank, then 100 two-byte characters: 171 characters in 271 bytes. The only blank in
  // the first 150 characters is at 70, so the result is 70 'a's followed by "...".
  const std::string umlauts = std::string(70, 'a') + " " + [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xC3\xBC";  // 100 characters, 200 bytes
    return s;
  }();
  // Third case: 161 characters with the blank at 100, so the text is cut there. Fourth: 155
  // characters whose first blank is at 150, outside the first 150, so the text is kept whole.
  const Case cases[] = {
      {"short text", "short text"},
      {word150, word150},  // 150 characters: unchanged
      {std::string(100, 'a') + " " + std::string(60, 'b'), std::string(100, 'a') + "..."},
      {word150 + " more", word150 + " more"},   // no blank in the first 150: whole
      {umlauts, std::string(70, 'a') + "..."},  // counted in characters
  };
  for (const Case& c : cases) EXPECT_EQ(facebookDescription(c.text), c.expected) << c.text;
}

TEST_F(EntryViewControllerTest, MailHasTheStoryWithEscapedTitleAndLink) {
  for (bool published : {false, true}) {
    SCOPED_TRACE(published);
    writeConfiguration(std::string("<key>configuration</key><dict><key>share_email</key><true/>"
                                   "</dict><key>is_brevora_publish</key>") +
                       (published ? "<true/>" : "<false/>"));
    EntryViewController& page =
        open({entry("Fish & <Chips>", link("http://127.0.0.1:1/?a=1&b=\"2\""))}, 0);
    page.actionButtonTapped();
    auto sheet = platform::ActionSheet::shownSheets().back();
    // With only share_email set, the sheet reads View in Browser, Send in Email, Cancel, so index
    // 1 is email.
    ASSERT_TRUE(sheet->tapButtonAtIndex(1));  // View in Browser, Send in Email, Cancel
    auto* composer =
        dynamic_cast<platform::MailComposeViewController*>(page.modalViewController().get());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->subject(), "Fish & <Chips>");
    EXPECT_TRUE(composer->isBodyHTML());
    // In the body the link is escaped for HTML in both the href and the visible text. The subject
    // above keeps the raw title.
    const std::string link = "http://127.0.0.1:1/?a=1&amp;b=&quot;2&quot;";
    std::string expected =
        "I thought you would find this interesting:<br /><br />Fish &amp; "
        "&lt;Chips&gt; - <a href=\"" +
        link + "\">" + link + "</a><br /><br />Shared from Harbour &amp; Town, an iPhone app";
    // Only when is_brevora_publish is true does the closing line add the publisher link, from the
    // setting's fallback value.
    expected += published ? std::string(" made with <a href=\"") +
                                std::string(social::kPublisherURLSetting.fallback) + "\">" +
                                std::string(social::kPublisherURLSetting.fallback) + "</a>."
                          : ".";
    EXPECT_EQ(composer->messageBody(), expected);
    // Finishing the composer with Sent dismisses it from the page.
    composer->finishWithResult(platform::MailComposeResult::Sent);
    EXPECT_EQ(page.modalViewController(), nullptr);
  }
}

TEST_F(EntryViewControllerTest, NoMailComposerWhenTheDeviceCannotSendMail) {
  // The device reports that it cannot send mail, so choosing email presents nothing.
  ScopedSetting noMail(platform::kCanSendMailSetting, Value(false));
  writeConfiguration("<key>configuration</key><dict><key>share_email</key><true/></dict>");
  EntryViewController& page = open({entry("M", link("http://127.0.0.1:1/m"))}, 0);
  page.actionButtonTapped();
  ASSERT_TRUE(platform::ActionSheet::shownSheets().back()->tapButtonAtIndex(1));
  EXPECT_EQ(page.modalViewController(), nullptr);
}

TEST_F(EntryViewControllerTest, WithoutAShareScreenSharingPresentsNothing) {
  // With no share screen factory, the Twitter item at index 1 (View in Browser, Share on Twitter,
  // Cancel) presents nothing.
  ShareScreenFactory::setShared(nullptr);
  writeConfiguration("<key>configuration</key><dict><key>share_twitter</key><true/></dict>");
  EntryViewController& page = open({entry("T", link("http://127.0.0.1:1/t"))}, 0);
  page.actionButtonTapped();
  ASSERT_TRUE(platform::ActionSheet::shownSheets().back()->tapButtonAtIndex(1));
  EXPECT_EQ(page.modalViewController(), nullptr);
}

TEST_F(EntryViewControllerTest, ViewInBrowserNeedsTheInternet) {
  EntryViewController& page = open({entry("W", link("http://127.0.0.1:1/w"))}, 0);
  {
    // Offline for this block only: pressing the link leaves the page on top.
    ScopedSetting offline("reachability", Value("none"));
    page.webLinkPressed();
    EXPECT_EQ(nav_->topViewController(), &page);
  }
  ScopedSetting online("reachability", Value("wifi"));
  page.webLinkPressed();
  // Online, the browser is pushed with the page's story index and the same shared feed.
  EXPECT_EQ(nav_->topViewController(), app_.browser.get());
  EXPECT_EQ(app_.browser->storyIndex(), 0);
  EXPECT_EQ(app_.browser->feed(), feed_);
}

// ---- navigation bar ----

TEST_F(EntryViewControllerTest, BarHidesInTheMiddleAndComesBackAtTheEndsAndOnATap) {
  core::Entry e = entry("Long");
  // 3000 pixels of content, so there is a middle of the page well away from both ends.
  e.content = "<div style=\"height: 3000px\">long</div>";
  EntryViewController& page = open({e}, 0);
  // Where the bar lies on the screen (the navigation controller lies below the status bar).
  auto bar = [&] { return nav_->navigationBarFrameOnScreen(); };
  auto& center = platform::NotificationCenter::defaultCenter();
  // After each scroll the auto-hide notification is posted, and the page reads its scroll position
  // and moves the bar.
  auto scrollTo = [&](int y) {
    eval(page, "window.scrollTo(0," + std::to_string(y) + ")");
    center.postNotification(kAutoHideNavBarNotification);
  };

  // Worked positions: at 1000 the bar is moved up by its own height, so its top sits at -height.
  // At 0 it rests at 20, below the status bar. At 5000, past the end, it counts as the bottom, so
  // the bar is shown.
  scrollTo(1000);  // middle: up
  EXPECT_EQ(page.scrollPosition(), 1000);
  EXPECT_TRUE(page.navBarFrameIsHidden());
  EXPECT_EQ(bar().minY(), -bar().height());

  scrollTo(0);  // top: down
  EXPECT_FALSE(page.navBarFrameIsHidden());
  EXPECT_EQ(bar().minY(), 20);

  scrollTo(1000);
  ASSERT_TRUE(page.navBarFrameIsHidden());
  // A tap shows the hidden bar and sets tapped, which keeps the bar shown at 1200. Reaching the
  // bottom clears tapped again.
  center.postNotification(kSingleTapNotification);  // a tap brings it back ...
  EXPECT_FALSE(page.navBarFrameIsHidden());
  EXPECT_TRUE(page.tapped());
  scrollTo(1200);  // ... and keeps it while reading on
  EXPECT_FALSE(page.navBarFrameIsHidden());
  EXPECT_EQ(bar().minY(), 20);

  scrollTo(5000);  // bottom: down, and the tap is forgotten
  EXPECT_FALSE(page.navBarFrameIsHidden());
  EXPECT_FALSE(page.tapped());

  // Tapping a bar that is shown hides it with a 0.5-second animation.
  center.postNotification(kSingleTapNotification);  // a tap on a shown bar hides it
  EXPECT_TRUE(page.navBarFrameIsHidden());
  EXPECT_EQ(platform::View::animations().back().duration, 0.5);
}

TEST_F(EntryViewControllerTest, BarRestsAtTheTopWhenAnAdHidTheStatusBar) {
  // With the status bar hidden, the bar's resting position is 0 instead of 20. The first tap hides
  // the shown bar and the second brings it back to that resting position.
  app_.hideStatusBar = true;
  EntryViewController& page = open({entry("Ad")}, 0);
  page.tapWebView();
  page.tapWebView();
  EXPECT_EQ(nav_->navigationBarFrameOnScreen().minY(), 0);
}

TEST_F(EntryViewControllerTest, ObserversEndWithThePage) {
  // Two entries, so the "next" segment has somewhere to go.
  open({entry("A"), entry("B")}, 0);
  std::weak_ptr<platform::ViewController> page = nav_->viewControllers().back();
  (void)nav_->popViewControllerAnimated(false);
  ASSERT_TRUE(page.expired());
  auto& center = platform::NotificationCenter::defaultCenter();
  // Both notifications are posted after the page is freed, so they must reach none of its
  // observers.
  center.postNotification(kSingleTapNotification);
  center.postNotification(kAutoHideNavBarNotification);
  // The shared control no longer reaches the page either.
  control_->setEnabledForSegment(true, 1);
  EXPECT_TRUE(control_->tapSegment(1));
  EXPECT_TRUE(control_->isHidden());
}

// ---- layout ----

TEST_F(EntryViewControllerTest, AdSlotMakesRoomOnceItHasAnAdAndGoesWithThePage) {
  // A custom ad with a tag creates the ad slot. display_details_title makes the entry's title the
  // page title.
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>custom</string><key>ad_tag</key>"
      "<string>tag</string></dict><key>display_details_title</key><true/>");
  EntryViewController& page = open({entry("Ad page")}, 0);
  EXPECT_EQ(page.title(), "Ad page");
  ASSERT_NE(page.adsView(), nullptr);
  EXPECT_EQ(page.adsView()->identifier(), "Detail_View");
  // The phone's frames reach up under the translucent bar: the page gets the room below it
  // (460 less the bar's 44), and the banner the bottom of that room.
  EXPECT_EQ(page.webView()->frame(), platform::Rect(0, 0, 320, 416));
  EXPECT_EQ(page.adsView()->view()->superview(), nullptr);  // no ad yet: not placed

  page.adsView()->setAdLoaded(true);
  page.adReceivedCallback();
  // Worked layout: the 49-pixel banner takes the bottom of the 416-pixel room, leaving 367 for the
  // page. The 18-pixel media player container sits just above the page's bottom edge, at 367 - 18
  // = 349.
  EXPECT_EQ(page.webView()->frame(), platform::Rect(0, 0, 320, 367));
  EXPECT_EQ(page.adsView()->view()->frame(), platform::Rect(0, 367, 320, 49));
  EXPECT_EQ(page.adsView()->view()->superview(), page.view());
  EXPECT_EQ(page.mediaPlayerContainer()->frame(), platform::Rect(0, 349, 320, 18));

  // kept holds the popped page, so the reference named page is still valid for the next check,
  // which shows the ad slot went when the page left.
  std::shared_ptr<platform::ViewController> kept = nav_->popViewControllerAnimated(false);
  EXPECT_EQ(page.adsView(), nullptr);
}

TEST_F(EntryViewControllerTest, RotationReloadsThePageAndScrollsBackButTheFirstLayoutDoesNot) {
  core::Entry e = entry("Turn");
  e.content = "<div style=\"height: 3000px\">long</div>";
  EntryViewController& page = open({e}, 0);
  // The first layout does not scroll the page.
  EXPECT_EQ(eval(page, "window.pageYOffset"), "0");
  // The page's title is changed in the engine, so waiting for "Turn" again below proves the page
  // was reloaded from the template.
  eval(page, "window.scrollTo(0,700); document.title = 'scrolled'");
  // The notification makes the page record the 700-pixel scroll position that rotation restores.
  platform::NotificationCenter::defaultCenter().postNotification(kAutoHideNavBarNotification);
  ASSERT_EQ(page.scrollPosition(), 700);

  ASSERT_TRUE(page.rotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));
  // Below the bar, as in portrait.
  EXPECT_EQ(page.webView()->frame(), platform::Rect(0, 0, 480, 256));
  // The 100-pixel-wide control is centred: (480 - 100) / 2 = 190 in landscape here, and (320 -
  // 100) / 2 = 110 in portrait below, with a different y and height in each orientation.
  EXPECT_EQ(control_->frame(), platform::Rect(190, 2, 100, 28));
  // Loaded again from the template, then scrolled back.
  ASSERT_TRUE(waitFor([&] { return page.webView()->title() == "Turn"; }));
  EXPECT_TRUE(waitFor([&] { return eval(page, "window.pageYOffset") == "700"; }));

  ASSERT_TRUE(page.rotateToInterfaceOrientation(platform::kInterfaceOrientationPortrait));
  EXPECT_EQ(page.webView()->frame(), platform::Rect(0, 0, 320, 416));
  EXPECT_EQ(control_->frame(), platform::Rect(110, 7, 100, 30));
}

}  // namespace
}  // namespace screens
