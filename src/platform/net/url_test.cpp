/*
 * Tests the URL type against tables of cases. They cover parsing absolute URLs into scheme, host,
 * port, path, query and fragment, and writing them back. They also cover scheme and origin checks,
 * resolving relative references, building file URLs from paths, and deciding whether a file URL
 * lies inside a folder on disk. Each row's name or input is streamed into the failure message, so
 * a failing row can be identified.
 */
#include "platform/net/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace platform {
namespace {

// One row of the parse table. When ok is false, the other fields are not checked.
struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  const char* scheme;
  const char* host;
  int port;  // -1: none
  const char* path;
  const char* query;  // nullptr: none
  const char* fragment;
};

const ParseCase kParseCases[] = {
    {"http default port", "http://Example.COM/a/b?x=1#top", true, "http", "example.com", 80, "/a/b",
     "x=1", "top"},
    {"https explicit port", "HTTPS://host:8443", true, "https", "host", 8443, "", nullptr, nullptr},
    {"user info", "http://me:pw@host/", true, "http", "host", 80, "/", nullptr, nullptr},
    {"ipv6 literal", "http://[::1]:8080/x", true, "http", "[::1]", 8080, "/x", nullptr, nullptr},
    {"file url", "file:///tmp/a%20b.html", true, "file", "", -1, "/tmp/a%20b.html", nullptr,
     nullptr},
    {"other scheme", "mailto:someone@example.com", true, "mailto", "", -1, "someone@example.com",
     nullptr, nullptr},
    {"empty query", "http://h/p?", true, "http", "h", 80, "/p", "", nullptr},
    {"relative is not absolute", "/a/b", false, "", "", -1, "", nullptr, nullptr},
    {"port out of range", "http://h:70000/", false, "", "", -1, "", nullptr, nullptr},
    {"port not a number", "http://h:8a/", false, "", "", -1, "", nullptr, nullptr},
    {"space", "http://h/a b", false, "", "", -1, "", nullptr, nullptr},
    {"unclosed ipv6", "http://[::1/", false, "", "", -1, "", nullptr, nullptr},
    {"empty", "", false, "", "", -1, "", nullptr, nullptr},
};

TEST(URLTest, ParsesAbsoluteURLs) {
  for (const auto& c : kParseCases) {
    auto url = URL::parse(c.text);
    // ASSERT stops the test at the first row whose success differs, because the field checks that
    // follow would read an empty optional.
    ASSERT_EQ(url.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(url->scheme(), c.scheme) << c.name;
    EXPECT_EQ(url->host(), c.host) << c.name;
    EXPECT_EQ(url->port().value_or(-1), c.port) << c.name;
    EXPECT_EQ(url->path(), c.path) << c.name;
    EXPECT_EQ(url->query().has_value(), c.query != nullptr) << c.name;
    EXPECT_EQ(url->query().value_or("<none>"), c.query ? c.query : "<none>") << c.name;
    EXPECT_EQ(url->fragment().has_value(), c.fragment != nullptr) << c.name;
    EXPECT_EQ(url->fragment().value_or("<none>"), c.fragment ? c.fragment : "<none>") << c.name;
  }
}

TEST(URLTest, WritesBackWhatItParsed) {
  // Each input is already in the form string() writes, so a round trip must give the same text.
  // The non-default port 81 and the user info "u@" are both kept.
  for (const char* text : {"http://h:81/a?b#c", "file:///x", "mailto:a@b", "https://u@h/"}) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->string(), text);
  }
  // pathAndQuery gives "/" for an empty path and leaves out the fragment.
  EXPECT_EQ(URL::parse("http://h")->pathAndQuery(), "/");
  EXPECT_EQ(URL::parse("http://h/p?q=1#f")->pathAndQuery(), "/p?q=1");
}

TEST(URLTest, TellsHttpAndTheSameOrigin) {
  for (const char* text : {"http://h/", "HTTPS://h/"}) EXPECT_TRUE(URL::parse(text)->isHttp());
  for (const char* text : {"file:///x", "mailto:a@b", "itms-apps://h/"})
    EXPECT_FALSE(URL::parse(text)->isHttp()) << text;
  // Host case is ignored, so "HOST" and "Host" both match "host".
  const URL base = *URL::parse("http://Host/a?x");
  // The default port counts as written; path, query and user info do not count.
  for (const char* text : {"http://host:80/b", "http://u@HOST/"})
    EXPECT_TRUE(base.sameOrigin(*URL::parse(text))) << text;
  // A different scheme, a different host or an explicit non-default port each make a different
  // origin.
  for (const char* text : {"https://host/a", "http://other/a", "http://host:8080/a"})
    EXPECT_FALSE(base.sameOrigin(*URL::parse(text))) << text;
}

// The examples of RFC 3986 section 5.4.
struct ResolveCase {
  const char* reference;
  const char* expected;
};

const ResolveCase kResolveCases[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {";x", "http://a/b/c/;x"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/../y", "http://a/b/c/y"},
};

TEST(URLTest, ResolvesReferencesAsRFC3986Examples) {
  auto base = URL::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  for (const auto& c : kResolveCases) {
    auto url = URL::resolve(c.reference, *base);
    ASSERT_TRUE(url) << c.reference;
    EXPECT_EQ(url->string(), c.expected) << c.reference;
  }
}

TEST(URLTest, ResolvesAgainstBaseWithPortAndEmptyPath) {
  auto base = URL::parse("https://Host:8443");
  ASSERT_TRUE(base);
  // An empty base path is treated as "/", so "next" resolves to "/next". The network-path
  // reference "//other/x" keeps only the base scheme, so the port 8443 is dropped.
  EXPECT_EQ(URL::resolve("next", *base)->string(), "https://host:8443/next");
  EXPECT_EQ(URL::resolve("//other/x", *base)->string(), "https://other/x");
  // A space makes the reference fail to resolve.
  EXPECT_FALSE(URL::resolve("a b", *base));
}

// The characters a file name may hold that would end or change a URL path are escaped, so
// the URL names the file and parses back to its path.
TEST(URLTest, FileURLEscapesWhatAPathMayHold) {
  struct Case {
    const char* path;
    const char* url;
  };
  // '#', '?', '%', spaces, brackets, control characters and non-ASCII bytes are percent-encoded
  // byte by byte with upper-case hex. The sub-delimiters in the eighth row stay as written.
  const Case kCases[] = {
      {"/b/play-button.jpg", "file:///b/play-button.jpg"},
      {"/b/a#b.jpg", "file:///b/a%23b.jpg"},
      {"/b/a?b.jpg", "file:///b/a%3Fb.jpg"},
      {"/b/100%.jpg", "file:///b/100%25.jpg"},
      {"/My Apps/x.jpg", "file:///My%20Apps/x.jpg"},
      {"/b/caf\xC3\xA9.jpg", "file:///b/caf%C3%A9.jpg"},
      {"/b/[x]{y}<z>\"q\"|^`\\.jpg", "file:///b/%5Bx%5D%7By%7D%3Cz%3E%22q%22%7C%5E%60%5C.jpg"},
      {"/b/it's(1)+@,;=$&!~.jpg", "file:///b/it's(1)+@,;=$&!~.jpg"},
      {"/b/tab\tnew\nline", "file:///b/tab%09new%0Aline"},
  };
  for (const Case& c : kCases) {
    const std::string url = URL::fileURL(c.path);
    EXPECT_EQ(url, c.url) << c.path;
    auto parsed = URL::parse(url);
    ASSERT_TRUE(parsed) << c.path;
    // Finding no query and no fragment after parsing shows that a '?' or '#' in the file name
    // stayed inside the path.
    EXPECT_FALSE(parsed->query()) << c.path;
    EXPECT_FALSE(parsed->fragment()) << c.path;
  }
  // A relative path is made absolute.
  const std::string relative = URL::fileURL("x.jpg");
  EXPECT_TRUE(relative.starts_with("file:///")) << relative;
  EXPECT_TRUE(relative.ends_with("/x.jpg")) << relative;
}

TEST(URLTest, FileURLsInsideAFolder) {
  testsupport::TempDir dir;
  const auto ad = dir.path() / "ad";
  std::filesystem::create_directories(ad / "pages");
  std::filesystem::create_directories(dir.path() / "other");
  // The symlink points out of the ad folder, so a path through it must count as outside even
  // though it is written under the folder.
  std::filesystem::create_symlink(dir.path() / "other", ad / "escape");
  const std::string base = URL::fileURL(ad);
  // The rows also cover URL hosts and bad input. An empty host and "localhost" are accepted, while
  // another host is not. An undecodable escape such as %ZZ, a non-file scheme and an unrelated
  // path all count as outside.
  const struct {
    std::string url;
    bool inside;
  } cases[] = {
      {base, true},  // the folder itself
      {base + "/index.html", true},
      {base + "/pages/p%20two.html", true},
      {base + "/pages/../index.html", true},
      {"file://localhost" + ad.string() + "/index.html", true},
      {base + "/../other/x.html", false},
      {base + "/escape/x.html", false},  // through a symlink
      {base + "x/index.html", false},    // a sibling whose name starts alike
      {URL::fileURL(dir.path() / "other") + "/x.html", false},
      {"file://example.com" + ad.string() + "/index.html", false},
      {base + "/bad%ZZ.html", false},
      {"http://127.0.0.1/index.html", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(URL::isFileURLInFolder(c.url, ad), c.inside) << c.url;
  // An empty folder path contains nothing.
  EXPECT_FALSE(URL::isFileURLInFolder(base, {}));
  // pathOfFileURL decodes escapes, turning %20 back into a space.
  EXPECT_EQ(URL::pathOfFileURL(base + "/a%20b.html"), ad / "a b.html");
}

}  // namespace
}  // namespace platform
