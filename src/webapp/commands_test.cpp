// The device commands answering a real page: File inside a fresh Documents folder,
// DebugConsole into the log, Camera through the image picker; and the option readers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "codec/base64.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "support/loop_gap.h"
#include "support/peer_process.h"
#include "webapp/camera.h"
#include "webapp/file_command.h"
#include "webapp/option_readers.h"
#include "webapp/web_app_page_test.h"

namespace webapp {
namespace {

namespace fs = std::filesystem;
using testsupport::readTextFile;
using testsupport::writeFile;

// The page records every call the commands make into it, in order, as text.
constexpr const char* kIndex = R"(<html><head><title>Commands</title><script>
var WebApp = {queue: {ready: false}};
var calls = [];
function record(name) {
  return function() { calls.push(name + '(' + Array.prototype.slice.call(arguments).join('|') + ')'); };
}
navigator.fileMgr = {_setPaths: record('setPaths'), reader_onloadstart: record('onloadstart'),
  reader_onload: record('onload'), writer_oncomplete: record('oncomplete'),
  writer_onerror: record('onerror'), successCallback: record('success')};
navigator.file = {_setFreeDiskSpace: record('freeSpace'), successCallback: record('fileSuccess')};
var camera = {done: record('picture')};
</script></head><body></body></html>)";

class CommandsTest : public WebAppPageTest {
 protected:
  void SetUp() override {
    WebAppPageTest::SetUp();
    documents = platform::AppHome::documents();
  }
  std::string page() const override { return kIndex; }

  fs::path documents;
};

TEST_F(CommandsTest, WriteReadAndAppend) {
  // Non-ASCII letters: every UTF-8 byte is written and counted.
  EXPECT_EQ(call("gap://File.write/notes.txt/Gr%C3%BC%C3%9Fe/false"), "oncomplete(notes.txt|7)");
  EXPECT_EQ(readTextFile(documents / "notes.txt"), "Grüße");
  EXPECT_EQ(call("gap://File.write/notes.txt/%20und%20mehr/true"), "oncomplete(notes.txt|9)");
  EXPECT_EQ(readTextFile(documents / "notes.txt"), "Grüße und mehr");
  // The flag is case-sensitive: "TRUE" replaces.
  EXPECT_EQ(call("gap://File.write/notes.txt/neu/TRUE"), "oncomplete(notes.txt|3)");
  EXPECT_EQ(readTextFile(documents / "notes.txt"), "neu");

  // The page gets the text percent-escaped, inside a proper string literal.
  writeFile(documents / "quote.txt", "it's \"x\" </script>\n");
  EXPECT_EQ(call("gap://File.readFile/quote.txt"),
            "onloadstart(quote.txt)\nonload(quote.txt|it's%20%22x%22%20%3C/script%3E%0A)");
  EXPECT_EQ(call("gap://File.readFile/missing.txt"),
            "onloadstart(missing.txt)\nonload(missing.txt|)");
  EXPECT_EQ(call("gap://File.write/notes.txt"), "") << "without its text: no answer";
}

TEST_F(CommandsTest, ReadStopsAt512KBWithoutSplittingACharacter) {
  // 524,287 ASCII bytes, then a 3-byte character that straddles the limit.
  std::string text(File::kMaxReadBytes - 1, 'a');
  text += "\u20AC tail";
  writeFile(documents / "big.txt", text);
  std::string answer = call("gap://File.readFile/big.txt");
  EXPECT_EQ(answer.size(),
            std::string("onloadstart(big.txt)\nonload(big.txt|)").size() + File::kMaxReadBytes - 1);
  EXPECT_EQ(answer.find("%E2"), std::string::npos);

  struct Case {
    std::string bytes;
    std::size_t limit;
    std::size_t kept;
  } cases[] = {
      {"ab", 5, 2},      {"a\u20AC", 1, 1},     {"a\u20AC", 2, 1},     {"a\u20AC", 3, 1},
      {"a\u20AC", 4, 4}, {"\U0001F600x", 3, 0}, {"\U0001F600x", 4, 4}, {"abc", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(File::cutAtCharacter(c.bytes, c.limit).size(), c.kept) << c.bytes << " " << c.limit;
  }
}

TEST_F(CommandsTest, FoldersAndTests) {
  EXPECT_EQ(call("gap://File.createDirectory/a%2Fb%2Fc"), "success(1)");
  EXPECT_TRUE(fs::is_directory(documents / "a/b/c"));
  EXPECT_EQ(call("gap://File.createDirectory/a%2Fb%2Fc"), "success(1)") << "already there";
  writeFile(documents / "a/file.txt", "x");
  EXPECT_EQ(call("gap://File.createDirectory/a%2Ffile.txt%2Fd"), "success(0)");

  struct Case {
    const char* url;
    const char* answer;
  } cases[] = {
      {"gap://File.testFileExists/a", "success(1)"},  // a folder counts
      {"gap://File.testFileExists/a%2Ffile.txt", "success(1)"},
      {"gap://File.testFileExists/nothing", "success(0)"},
      {"gap://File.testDirectoryExists/a", "success(1)"},
      {"gap://File.testDirectoryExists/a%2Ffile.txt", "success(0)"},
      {"gap://File.testDirectoryExists/nothing", "success(0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.url), c.answer) << c.url;

  EXPECT_EQ(call("gap://File.deleteFile/a%2Fb"), "success(1)") << "a folder with its contents";
  EXPECT_FALSE(fs::exists(documents / "a/b"));
  EXPECT_EQ(call("gap://File.deleteDirectory/a"), "success(1)");
  EXPECT_EQ(call("gap://File.deleteFile/a"), "success(0)");
  EXPECT_TRUE(fs::is_directory(documents));
}

TEST_F(CommandsTest, HostileNamesAreRefusedAndDocumentsStaysIntact) {
  writeFile(documents / "keep.txt", "keep");
  writeFile(dir.path() / "outside/secret.txt", "secret");
  fs::create_symlink(dir.path() / "outside", documents / "link");
  const char* names[] = {
      "", ".", "..", "../outside", "a/../../outside", "link", "link/secret.txt", "/etc", "%2Fetc"};
  for (const char* name : names) {
    // A page escapes the "/" inside a name, or it would split the arguments.
    std::string escaped;
    for (const char* c = name; *c; ++c)
      escaped += *c == '/' ? std::string("%2F") : std::string(1, *c);
    for (const char* method : {"deleteFile", "deleteDirectory", "testFileExists",
                               "testDirectoryExists", "createDirectory"}) {
      EXPECT_EQ(call("gap://File." + std::string(method) + "/" + escaped), "success(0)")
          << method << " " << name;
    }
    EXPECT_EQ(call("gap://File.write/" + escaped + "/x/false").find("onerror("), 0u) << name;
    const std::string read = call("gap://File.readFile/" + escaped);
    EXPECT_EQ(read.substr(read.size() - 2), "|)") << "read as empty: " << name;
  }
  EXPECT_EQ(call("gap://File.readFile/link%2Fsecret.txt"),
            "onloadstart(link/secret.txt)\nonload(link/secret.txt|)");
  EXPECT_EQ(readTextFile(documents / "keep.txt"), "keep");
  EXPECT_EQ(readTextFile(dir.path() / "outside/secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(documents / "link"));
  EXPECT_FALSE(fs::exists(dir.path() / "outside/x"));
}

// A command that is not well-formed text is refused whole and the page hears why: half a
// surrogate pair sent through the channel (which has no UTF-8 form, and was once cut there,
// writing "abc" over the file), and escapes that stand for bytes that are not UTF-8.
TEST_F(CommandsTest, IllFormedTextIsRefusedAndTheFileStaysIntact) {
  writeFile(documents / "t.txt", "ORIGINAL-CONTENT");
  (void)host.webView()->stringByEvaluatingJavaScriptFromString(
      "var heard = []; window.addEventListener('error', function (e) { heard.push(e.message); });"
      "function post(url) {"
      "  try { window.webkit.messageHandlers.tessivaneCommand.postMessage(url); }"
      "  catch (e) { heard.push(String(e)); } }; 1");
  const std::string error = "URIError: a command must be well-formed text";
  const struct {
    const char* how;  // a script of the page's that sends the command
  } cases[] = {
      {"post('gap://File.write/t.txt/abc\\uD800def/false')"},
      {"post('gap://File.write/t.txt/abc\\uDC00/false')"},
      {"post('gap://File.write/t.txt/abc%ED%A0%80def/false')"},
      {"post('gap://File.write/t.txt/abc%FFdef/false')"},
      {"location.href = 'gap://File.write/t.txt/abc%C0%AF/false'"},
      {"post('gap://File.write/t.txt/x/false?k=%80')"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(pageAnswer("heard = []; " + std::string(c.how) + "; 'sent'"), "sent") << c.how;
    EXPECT_EQ(pageAnswer("heard.length ? heard.join('|') : ''"), error) << c.how;
    EXPECT_EQ(takeCalls(), "") << c.how;
    EXPECT_EQ(readTextFile(documents / "t.txt"), "ORIGINAL-CONTENT") << c.how;
  }
  // Well-formed text beside them is written as sent.
  EXPECT_EQ(pageNavigates("gap://File.write/t.txt/abc%F0%9F%98%80/false"), "oncomplete(t.txt|7)");
  EXPECT_EQ(readTextFile(documents / "t.txt"), "abc\xF0\x9F\x98\x80");
}

// Regression: a FIFO read or appended to by a web app held the main thread in open() for
// good; a link in the place of Documents took the page's files outside the home.
TEST_F(CommandsTest, SpecialFilesAreRefusedAtOnceAndDocumentsIsReachedWithoutALink) {
  ASSERT_EQ(::mkfifo((documents / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(call("gap://File.readFile/pipe"), "onloadstart(pipe)\nonload(pipe|)");
  EXPECT_EQ(call("gap://File.write/pipe/x/true"), "onerror(pipe|-1)");
  EXPECT_TRUE(fs::is_fifo(documents / "pipe"));
  fs::create_symlink(documents / "keep.txt", documents / "alias.txt");
  writeFile(documents / "keep.txt", "keep");
  EXPECT_EQ(call("gap://File.readFile/alias.txt"), "onloadstart(alias.txt)\nonload(alias.txt|)");
  EXPECT_EQ(call("gap://File.write/alias.txt/more/true"), "onerror(alias.txt|-1)");
  EXPECT_EQ(readTextFile(documents / "keep.txt"), "keep");

  const fs::path outside = dir.path() / "outside";
  writeFile(outside / "notes.txt", "outside");
  fs::rename(documents, dir.path() / "old-documents");
  fs::create_symlink(outside, documents);
  platform::ScopedLogCapture log;
  EXPECT_EQ(call("gap://File.readFile/notes.txt"), "onloadstart(notes.txt)\nonload(notes.txt|)");
  EXPECT_EQ(call("gap://File.write/notes.txt/ours/true"), "oncomplete(notes.txt|4)");
  EXPECT_TRUE(log.contains("web app: the documents folder: the folder " + documents.string() +
                           " cannot be used (it is a symbolic link to " + outside.string()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(documents)));
  EXPECT_EQ(readTextFile(documents / "notes.txt"), "ours");
  EXPECT_EQ(readTextFile(outside / "notes.txt"), "outside");
}

// Regression: an append that ran out of room left a torn tail behind its error.
TEST_F(CommandsTest, AFailedAppendLeavesTheFileAsItWas) {
  const std::string before = "seventeen bytes!\n";
  writeFile(documents / "notes.txt", before);
  // A file size limit stands in for a full disk: the write takes what fits, then fails.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const std::string answer = call("gap://File.write/notes.txt/" + std::string(4096, 'a') + "/true");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, "onerror(notes.txt|-1)");
  EXPECT_EQ(readTextFile(documents / "notes.txt"), before);
  EXPECT_EQ(call("gap://File.write/notes.txt/more/true"), "oncomplete(notes.txt|4)");
  EXPECT_EQ(readTextFile(documents / "notes.txt"), before + "more");
}

TEST_F(CommandsTest, BasePathsAndFreeSpace) {
  EXPECT_EQ(call("gap://File.getFileBasePaths"),
            "setPaths(" + documents.string() + "|" + platform::AppHome::tmp().string() + ")");
  platform::ScopedLogCapture log;
  std::string answer = call("gap://File.getFreeDiskSpace");
  auto open = answer.find('(');
  auto close = answer.find(')');
  ASSERT_NE(open, std::string::npos);
  const std::string bytes = answer.substr(open + 1, close - open - 1);
  EXPECT_GT(std::stoull(bytes), 0u);
  EXPECT_EQ(answer, "freeSpace(" + bytes + ")\nfileSuccess(" + bytes + ")");
  EXPECT_TRUE(log.contains("Free space is " + bytes));
}

TEST_F(CommandsTest, DebugConsoleLogsWithItsLevel) {
  platform::ScopedLogCapture log;
  EXPECT_EQ(call("gap://DebugConsole.log/page%20says%20hi?logLevel=WARN"), "");
  EXPECT_EQ(call("gap://DebugConsole.log/plain"), "");
  EXPECT_EQ(call("gap://DebugConsole.log"), "");
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[WARN] page says hi"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] plain"), lines.end());
}

// Commands of any size hold the app's loop no longer than a quarter of a second: one of
// twenty megabytes is refused in the page (a RangeError) and never reaches the app; one
// just within the bound runs, with its answer, while the loop goes on.
TEST_F(CommandsTest, LargeArgumentsDoNotHoldTheLoop) {
  (void)pageAnswer(
      "var heard = []; function post(url) {"
      "  try { window.webkit.messageHandlers.tessivaneCommand.postMessage(url); "
      "heard.push('sent'); }"
      "  catch (e) { heard.push(e.name); } }; 'ok'");
  const std::size_t within = platform::kWebViewMaxCommandBytes - 64;
  const struct {
    std::size_t size;
    const char* heard;
  } sizes[] = {{20 << 20, "RangeError"}, {within, "sent"}};
  for (const auto& size : sizes) {
    const std::string big = "'x'.repeat(" + std::to_string(size.size) + ")";
    const std::size_t ran = host.webView()->navigationsRefused();
    testsupport::LoopGapMeter gaps;
    host.webView()->evaluateJavaScript(
        "heard = []; var big = " + big +
        ";"
        "['gap://Nope' + big + '.run/', 'gap://Sound.play/' + big, 'gap://File.' + big + '/',"
        " 'gap://DebugConsole.log/' + big, 'gap://File.write/big.txt/' + big + '/false',"
        " 'gap://File.testFileExists/big.txt'].forEach(post);");
    // The last command is small: it reaches the app in either case, after the others.
    (void)awaitPageAnswer("calls.join()", [](const std::string& calls) {
      return calls.find("success(") != calls.npos;
    });
    const std::string heard = std::string(size.heard) + "," + size.heard + "," + size.heard + "," +
                              size.heard + "," + size.heard + ",sent";
    EXPECT_EQ(pageAnswer("heard.join()"), heard) << size.size;
    const bool runs = std::string_view(size.heard) == "sent";
    EXPECT_EQ(host.webView()->navigationsRefused() - ran, runs ? 6u : 1u) << size.size;
    EXPECT_EQ(takeCalls(), runs
                               ? "oncomplete(big.txt|" + std::to_string(size.size) + ")\nsuccess(1)"
                               : std::string("success(0)"))
        << size.size;
    EXPECT_LT(gaps.longest(), std::chrono::milliseconds(250)) << size.size;
  }
}

// A page's text with line breaks and escape sequences stays on its one line.
// What a page chooses reaches the log cut to a readable length, with its size: a page
// that sends long names and messages does not write them whole, line after line.
TEST_F(CommandsTest, LogLinesCutWhatAPageChose) {
  platform::ScopedLogCapture log;
  const std::size_t ran = host.webView()->navigationsRefused();
  // Each command carries a quarter of a mebibyte of the page's text, or twice that.
  (void)host.webView()->stringByEvaluatingJavaScriptFromString(R"(
    var big = 'x'.repeat(1 << 18);
    ['gap://Nope' + big + '.run/', 'gap://File.' + big + '/', 'gap://Sound.play/' + big,
     'gap://DebugConsole.log/' + big + '?logLevel=' + big].forEach(function (url) {
      window.webkit.messageHandlers.tessivaneCommand.postMessage(url);
    });
    1)");
  ASSERT_TRUE(
      testsupport::waitFor([&] { return host.webView()->navigationsRefused() >= ran + 4; }));
  const std::string x(platform::kLogExcerptBytes, 'x');
  for (const std::string& expected :
       {"WebApp: no command class named \"Nope" + x.substr(4) + "... (262148 bytes)\"",
        "Class method '" + x + "... (262154 bytes)' not defined in class 'File'",
        "Unknown resource '" + x + "... (262144 bytes)'",
        "[" + x + "... (262144 bytes)] " + std::string(1000, 'x') + "... (262144 bytes)"}) {
    EXPECT_TRUE(log.contains(expected)) << expected.substr(0, 80);
  }
  for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 1500u) << line.substr(0, 80);
}

TEST_F(CommandsTest, DebugConsoleTextFromAPageCannotForgeLogLines) {
  platform::ScopedLogCapture log;
  (void)pageNavigates(
      "gap://DebugConsole.log/" + std::string("hi%0A%5BERROR%5D%20forged%0D%1B%5B2J") +
          "?logLevel=INFO%0Aforged",
      [&] { return log.contains("forged"); });
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[INFO\\nforged] hi\\n[ERROR] forged\\r\\u001b[2J"),
            lines.end());
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(OptionReadersTest, IntegerValueForKey) {
  struct Case {
    const char* value;  // null: missing
    std::uint32_t minimum, maximum;
    std::uint32_t expected;
  } cases[] = {
      {nullptr, 0, 100, 100},
      {"150", 0, 100, 100},
      {"abc", 0, 100, 0},
      {"2.9", 0, 100, 2},
      {"-5", 0, 100, 100},
      {" 42x", 0, 100, 42},
      {"+7", 0, 100, 7},
      {"3", 10, 100, 10},
      {"50", 80, 20, 20},
      {"", 0, 100, 0},
      {"99999999999", 0, 4294967295u, 1215752191},
  };
  for (const auto& c : cases) {
    CommandOptions options;
    if (c.value) options["quality"] = c.value;
    EXPECT_EQ(integerValueForKey(options, "quality", 100, c.minimum, c.maximum), c.expected)
        << (c.value ? c.value : "(missing)");
  }
}

TEST(OptionReadersTest, ExistsValueIgnoresCase) {
  CommandOptions options{{"repeat", "TRUE"}};
  EXPECT_TRUE(existsValue(options, "true", "repeat"));
  EXPECT_FALSE(existsValue(options, "false", "repeat"));
  EXPECT_FALSE(existsValue(options, "true", "missing"));
}

class CameraTest : public CommandsTest {
 protected:
  void TearDown() override {
    platform::Settings::shared().remove("image_picker_camera");
    CommandsTest::TearDown();
  }
  CameraPicker* shownPicker() {
    return dynamic_cast<CameraPicker*>(root.modalViewController().get());
  }
};

TEST_F(CameraTest, PickedPhotoReachesThePageAsBase64JPEG) {
  EXPECT_EQ(call("gap://Camera.getPicture/camera.done?sourceType=0&quality=80"), "");
  CameraPicker* picker = shownPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType(), platform::ImagePickerSourceType::PhotoLibrary);
  EXPECT_EQ(picker->quality, 80u);
  auto image =
      std::make_shared<platform::Image>("grey", platform::Bitmap::filled(8, 6, 0x406080FF));
  picker->pickImage(image);
  EXPECT_EQ(root.modalViewController(), nullptr) << "the picker is dismissed";
  const auto jpeg = platform::jpegRepresentation(*image, 0.8);
  ASSERT_TRUE(jpeg);
  const std::string base64 = codec::base64Encoding(*jpeg, 0);
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("calls.join('\\n')"),
            "picture(" + base64 + ")");
}

TEST_F(CameraTest, CancelAnswersNothingAndThePickerIsReused) {
  EXPECT_EQ(call("gap://Camera.getPicture/camera.done?sourceType=2"), "");
  CameraPicker* first = shownPicker();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->quality, 100u);
  first->cancel();
  EXPECT_EQ(root.modalViewController(), nullptr);
  EXPECT_EQ(call("gap://Camera.getPicture/camera.done/camera.failed?sourceType=0&quality=abc"), "");
  EXPECT_EQ(shownPicker(), first);
  EXPECT_EQ(first->quality, 0u);
  EXPECT_EQ(first->errorCallback, "camera.failed");
}

TEST_F(CameraTest, RefusedCallsShowNothing) {
  platform::ScopedLogCapture log;
  EXPECT_EQ(call("gap://Camera.getPicture"), "");
  EXPECT_TRUE(log.contains("Camera.getPicture: Missing 1st parameter."));
  // No camera on this machine unless the setting says so.
  EXPECT_EQ(call("gap://Camera.getPicture/camera.done"), "");
  EXPECT_TRUE(log.contains("Camera.getPicture: source type 1 not available."));
  EXPECT_EQ(call("gap://Camera.getPicture/camera.done?sourceType=7"), "");
  EXPECT_TRUE(log.contains("Camera.getPicture: source type 7 not available."));
  // A callback is a function name, never code.
  EXPECT_EQ(call("gap://Camera.getPicture/alert(1)%3Bx?sourceType=0"), "");
  EXPECT_EQ(shownPicker(), nullptr);

  platform::Settings::shared().set("image_picker_camera", "true");
  EXPECT_EQ(call("gap://Camera.getPicture/camera.done"), "");
  ASSERT_TRUE(shownPicker());
  EXPECT_EQ(shownPicker()->sourceType(), platform::ImagePickerSourceType::Camera);
}

TEST(CameraNameTest, FunctionNames) {
  for (const char* name : {"done", "camera.done", "$_a1.b2", "_"})
    EXPECT_TRUE(Camera::isFunctionName(name)) << name;
  for (const char* name : {"", "1a", "a.", ".a", "a..b", "a(1)", "a;b", "a b", "a-b"})
    EXPECT_FALSE(Camera::isFunctionName(name)) << name;
}

}  // namespace
}  // namespace webapp
