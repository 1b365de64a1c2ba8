/*
 * Tests the shared AdLoomLocalizer, which takes the user's first language from the
 * "AppleLanguages" defaults, fetches that language's strings plist once into a cache folder and
 * reads the cached file at most once per process. A newly downloaded file therefore only takes
 * effect after restartProcess. A server error leaves an empty file that stops later fetches, while
 * a refused connection leaves no file, so the next call tries again. Each test sets the languages
 * through the fixture, which resets process state so the localizer starts fresh, and routes
 * requests to the peer's local server.
 */
#include "ads/adloom/adloom_localizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/atomic_file.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

namespace fs = std::filesystem;
using platform::Value;

// A plist dictionary with one ordinary translation, one translation carrying extra placeholders
// after "%@", and one empty translation, so several tests can check each lookup path.
constexpr std::string_view kFrenchStrings =
    R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
    R"(<key>Cancel</key><string>Annuler</string>)"
    R"(<key>Call %@?</key><string>Appeler %@ ? %n %s %@</string>)"
    R"(<key>OK</key><string></string>)"
    R"(</dict></plist>)";

class AdLoomLocalizerTest : public ::testing::Test {
 protected:
  // The languages the user prefers, as a new process would read them.
  static void setLanguages(Value languages) {
    // Synchronized and then reset, so the localizer reads the new list as a new process would; a
    // failed synchronize stops the test at once.
    platform::UserDefaults::standard().setObject("AppleLanguages", std::move(languages));
    ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
    // The tests rely on this reset: any strings read before it are forgotten, and the cache file
    // is read again on the next lookup.
    AdLoomTestHome::resetProcessState();
  }
  static void restartProcess() { AdLoomTestHome::resetProcessState(); }

  static AdLoomLocalizer& localizer() { return AdLoomLocalizer::sharedLocalizer(); }

  // Takes the language already escaped, because the localizer escapes it in the URL but not in the
  // file name: "x y?&" is routed as "x%20y%3F%26".
  static std::string stringsURLPath(std::string_view escapedLanguage) {
    return "/static/iphone/i18n/20100614/" + std::string(escapedLanguage) + ".strings";
  }

  AdLoomTestHome home_;
  AdLoomPeer peer_;
};

// Covers one full cycle: the key answers for itself with no file, one download writes the body
// byte for byte, and later calls while the file exists send no request.
TEST_F(AdLoomLocalizerTest, DownloadsTheStringsOnceAndUsesThemFromTheNextRun) {
  setLanguages(Value(platform::Array{Value("fr"), Value("en")}));
  peer_.server.route("GET", stringsURLPath("fr"), reply(200, std::string(kFrenchStrings)));
  EXPECT_EQ(localizer().preferredLanguage(), "fr");
  const fs::path file = localizer().cacheFolder() / "fr.strings";
  EXPECT_EQ(localizer().cacheFolder(),
            platform::AppHome::documents() / "adloom" / "localization_cache" / "20100614");
  EXPECT_EQ(localizer().stringsPathForLanguage("fr"), file);

  EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Cancel");
  localizer().downloadResourcesIfNecessary();
  // The download runs in the background, so the test waits until the file appears before reading
  // it.
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(file); }));
  EXPECT_EQ(platform::readWholeFile(file), kFrenchStrings);
  // Read once per process: the new file counts from the next run on.
  EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Cancel");
  localizer().downloadResourcesIfNecessary();  // the file is there: nothing to fetch

  restartProcess();
  EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Annuler");
  // An empty translation does not replace the key; a key missing from the dictionary also comes
  // back unchanged.
  EXPECT_EQ(localizer().localizedStringForKey("OK"), "OK");  // an empty translation
  EXPECT_EQ(localizer().localizedStringForKey("Ads by AdLoom"), "Ads by AdLoom");
  localizer().downloadResourcesIfNecessary();

  const auto requests = peer_.server.requests();
  // Three download calls in all, yet only the first one found no file, so the server saw exactly
  // one request.
  ASSERT_EQ(requests.size(), 1u);
  expectAdLoomHeaders(requests[0]);
}

// A 404 and a 500 behave the same: an empty file marks the language as fetched, so the call after
// the restart neither downloads nor finds any translation.
TEST_F(AdLoomLocalizerTest, AServerErrorLeavesAnEmptyFileAndNoSecondTry) {
  for (auto [status, language] : {std::pair{404, "de"}, std::pair{500, "it"}}) {
    SCOPED_TRACE(status);
    setLanguages(Value(platform::Array{Value(language)}));
    peer_.server.route("GET", stringsURLPath(language), reply(status, "no such strings"));
    const std::size_t before = peer_.server.requestCount();
    const fs::path file = localizer().cacheFolder() / (std::string(language) + ".strings");
    localizer().downloadResourcesIfNecessary();
    ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(file); }));
    EXPECT_EQ(fs::file_size(file), 0u);
    restartProcess();
    localizer().downloadResourcesIfNecessary();
    EXPECT_FALSE(localizer().isDownloading());
    EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Cancel");
    // Only the first attempt reached the server; the second call saw the empty file and stopped.
    EXPECT_EQ(peer_.server.requestCount(), before + 1);
  }
}

TEST_F(AdLoomLocalizerTest, AFailedConnectionLeavesNoFileAndIsRetried) {
  setLanguages(Value(platform::Array{Value("fr")}));
  const fs::path file = localizer().cacheFolder() / "fr.strings";
  {
    testsupport::RefusingPort refusing;
    // The media server URL points at a port that refuses connections, but only inside this block,
    // so the second attempt below reaches peer_'s server.
    platform::ScopedSetting media(kMediaServerURLSetting, Value(refusing.url("")));
    localizer().downloadResourcesIfNecessary();
    // isDownloading is already true when the call returns, and it turns false once the refused
    // connection is over.
    ASSERT_TRUE(localizer().isDownloading());
    ASSERT_TRUE(testsupport::waitFor([&] { return !localizer().isDownloading(); }));
  }
  EXPECT_FALSE(fs::exists(file));

  peer_.server.route("GET", stringsURLPath("fr"), reply(200, std::string(kFrenchStrings)));
  localizer().downloadResourcesIfNecessary();
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(file); }));
  // The refused attempt never reached peer_'s server, so this one request is the retry.
  EXPECT_EQ(peer_.server.requestCount(), 1u);
}

TEST_F(AdLoomLocalizerTest, LanguagesThatCannotBeReadFallBackToEnglish) {
  struct Case {
    const char* name;
    Value languages;
    std::string expected;
  };
  // Every unreadable list falls back to "en"; a regional entry such as "pt-BR" is kept whole and
  // not cut down to "pt".
  const Case cases[] = {
      {"missing (the system's answer under the C locale)", Value(), "en"},
      {"empty array", Value(platform::Array{}), "en"},
      {"not an array", Value("fr"), "en"},
      {"first entry no text", Value(platform::Array{Value(7), Value("fr")}), "en"},
      {"regional", Value(platform::Array{Value("pt-BR"), Value("pt")}), "pt-BR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setLanguages(c.languages);
    EXPECT_EQ(localizer().preferredLanguage(), c.expected);
  }
}

// "../x" would reach the file written just outside the language's folder, so the localizer gives
// no path for it, reads no translation and sends no request.
TEST_F(AdLoomLocalizerTest, ALanguageThatNamesNoFileIsNeitherReadNorFetched) {
  const fs::path documents = platform::AppHome::documents();
  testsupport::writeFile(documents / "adloom" / "localization_cache" / "x.strings",
                         std::string(kFrenchStrings));
  setLanguages(Value(platform::Array{Value("../x")}));
  EXPECT_EQ(localizer().preferredLanguage(), "../x");
  EXPECT_FALSE(localizer().stringsPathForLanguage("../x"));
  EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Cancel");
  localizer().downloadResourcesIfNecessary();
  settleBackgroundDownloads();
  EXPECT_EQ(peer_.server.requestCount(), 0u);
}

TEST_F(AdLoomLocalizerTest, TheStringsURLEscapesTheLanguage) {
  setLanguages(Value(platform::Array{Value("x y?&")}));
  peer_.server.route("GET", stringsURLPath("x%20y%3F%26"), reply(200, std::string(kFrenchStrings)));
  const fs::path file = localizer().cacheFolder() / "x y?&.strings";
  localizer().downloadResourcesIfNecessary();
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(file); }));
  restartProcess();
  EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Annuler");
}

// The argument fills only the first "%@", and its own "%@ %n" is inserted as plain text. Once
// translated, the trailing "%n %s %@" stays as written, and a translation with no placeholder
// drops the argument.
TEST_F(AdLoomLocalizerTest, FormatsFillOnlyTheFirstPlaceholder) {
  setLanguages(Value(platform::Array{Value("fr")}));
  EXPECT_EQ(localizer().localizedFormat("Call %@?", "555-1234"), "Call 555-1234?");
  EXPECT_EQ(localizer().localizedFormat("Call %@?", "%@ %n"), "Call %@ %n?");
  ASSERT_TRUE(platform::writeFileAtomically(localizer().cacheFolder() / "fr.strings", kFrenchStrings));
  restartProcess();
  EXPECT_EQ(localizer().localizedFormat("Call %@?", "555"), "Appeler 555 ? %n %s %@");
  EXPECT_EQ(localizer().localizedFormat("Cancel", "x"), "Annuler");
}

TEST_F(AdLoomLocalizerTest, AStringsFileThatIsNoDictionaryHoldsNoTranslations) {
  setLanguages(Value(platform::Array{Value("fr")}));
  // An array plist, an old-style strings text and an empty file all fail to read as a dictionary,
  // so each one leaves the key untranslated.
  for (std::string_view contents :
       {std::string_view(R"(<?xml version="1.0"?><plist version="1.0"><array><string>Cancel</string></array></plist>)"),
        std::string_view("\"Cancel\" = \"Annuler\";"), std::string_view("")}) {
    SCOPED_TRACE(contents);
    ASSERT_TRUE(platform::writeFileAtomically(localizer().cacheFolder() / "fr.strings", contents));
    restartProcess();
    EXPECT_EQ(localizer().localizedStringForKey("Cancel"), "Cancel");
  }
}

// A text "AppleLocale" is returned as it is and a non-text value gives no locale; once the key is
// removed, the system's own answer shows through.
TEST_F(AdLoomLocalizerTest, TheLocaleIsTheDefaultsTextOrNothing) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject("AppleLocale", Value("de_DE"));
  EXPECT_EQ(localizer().currentLocale(), "de_DE");
  defaults.setObject("AppleLocale", Value(3));
  EXPECT_FALSE(localizer().currentLocale());
  defaults.removeObjectForKey("AppleLocale");  // the system's answer
  EXPECT_EQ(localizer().currentLocale(), "en_US_POSIX");
}

}  // namespace
}  // namespace ads::adloom
