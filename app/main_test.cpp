// The tessivane program itself, run as a child process against hostile surroundings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_ad_manager.h"
#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_test_peers.h"
#include "ads/mediora/mediora_tracking_upload.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/net/network_reachability.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "support/glint_network.h"
#include "support/http_test_server.h"
#include "support/marquee_ad_server.h"
#include "support/name_server.h"
#include "support/peer_process.h"
#include "support/run_loop_wait.h"
#include "support/tally_upload_decoder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A loopback socket that takes connections and never answers them.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    for (int client : clients_) ::close(client);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

  // True once a client has connected within `timeout`; the connection is kept open.
  bool awaitClient(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    clients_.push_back(client);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// The exit status of `pid` once it ends within `timeout`; nothing (and the child killed)
// when it does not.
std::optional<int> exitStatusWithin(pid_t pid, std::chrono::milliseconds timeout) {
  // A pidfd becomes readable when the process ends.
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  if (pidFd >= 0) {
    pollfd p{pidFd, POLLIN, 0};
    ended = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    ::close(pidFd);
  }
  int status = 0;
  if (!ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  if (!ended) return std::nullopt;
  return status;
}

// A loopback Mediora tracking server whose second upload stays in flight: the first
// launch's termination upload is answered at once; the next upload (the runs before, 10 s
// after the second launch) is never answered (`Stall::Silent`) or has its reply sent one
// byte a second (`Stall::Trickle`); later uploads are answered at once.
class StallingTrackingServer {
 public:
  enum class Stall { Silent, Trickle };

  explicit StallingTrackingServer(Stall stall) {
    started_ = server_.start();
    server_.route("POST", "/event", [this, stall](const testsupport::HttpTestRequest& request) {
      std::size_t count = 0;
      {
        std::lock_guard lock(mutex_);
        uploads_.push_back(request.body);
        count = uploads_.size();
      }
      testsupport::HttpTestReply reply;
      reply.body = "You're good";
      if (count == 2) {
        if (stall == Stall::Trickle) {
          reply = testsupport::HttpTestReply::trickle(
              reply.body, testsupport::HttpTestReply::Framing::ContentLength);
        } else {
          reply.holdBeforeHead = held_;
        }
        stalled_->open();
      }
      return reply;
    });
  }
  ~StallingTrackingServer() {
    held_->open();  // before stop(), which waits for the connection held on it
    server_.stop();
  }
  StallingTrackingServer(const StallingTrackingServer&) = delete;
  StallingTrackingServer& operator=(const StallingTrackingServer&) = delete;

  bool started() const { return started_; }
  testsupport::HttpTestServer& server() { return server_; }
  // Opens once the stalled upload has arrived.
  const std::shared_ptr<testsupport::Gate>& stalled() const { return stalled_; }
  std::size_t uploadCount() {
    std::lock_guard lock(mutex_);
    return uploads_.size();
  }

 private:
  testsupport::HttpTestServer server_;
  bool started_ = false;
  std::shared_ptr<testsupport::Gate> held_ = std::make_shared<testsupport::Gate>();
  std::shared_ptr<testsupport::Gate> stalled_ = std::make_shared<testsupport::Gate>();
  std::mutex mutex_;
  std::vector<std::string> uploads_;
};

const char* toString(StallingTrackingServer::Stall stall) {
  return stall == StallingTrackingServer::Stall::Silent ? "silent" : "trickle";
}

class TessivaneProgramTest : public ::testing::Test {
 protected:
  // A bundle named `name` with one module: `fields` inside the module's fields dictionary.
  // `topLevel`: further keys of global.plist's root dictionary.
  void writeBundle(const std::string& name, const std::string& fields,
                   const std::string& topLevel = {}) {
    testsupport::writeFile(bundle_.path() / "Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleName</key><string>" +
                               name + "</string></dict></plist>");
    testsupport::writeFile(bundle_.path() / "global.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + topLevel +
                               "<key>modules</key><array><dict><key>fields</key><dict>" + fields +
                               "</dict></dict></array></dict></plist>");
  }

  void writeBundle(const std::string& feedUrl) {
    writeBundle("Silent",
                "<key>name</key><string>News</string><key>type</key><string>rss</string>"
                "<key>url</key><string>" +
                    feedUrl + "</string>");
  }

  // A bundle whose only tab is a web app: its page asks `imageUrl` for an image, so a
  // server there learns when the page (and the web engine under it) is up.
  void writeWebAppBundle(const std::string& imageUrl) {
    writeBundle("Pages",
                "<key>name</key><string>Page</string><key>type</key><string>html</string>");
    testsupport::writeFile(bundle_.path() / "webapp_www" / "Page" / "index.html",
                           "<html><body><img src=\"" + imageUrl + "\"></body></html>");
  }

  pid_t start(std::vector<std::string> extra, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {TESSIVANE_BINARY,
                                     "--bundle",
                                     bundle_.path().string(),
                                     "--home",
                                     (home_.path() / "home").string(),
                                     "--set",
                                     "reachability=wifi"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::spawn(argv, log(), environment);
  }

  fs::path log() const { return home_.path() / "tessivane.log"; }

  // Runs the program with `extra` to its end (at most two minutes) and checks that it
  // ended with status 0; its output.
  std::string runToEnd(std::vector<std::string> extra) {
    const pid_t pid = start(std::move(extra));
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    const auto status = exitStatusWithin(pid, std::chrono::seconds(120));
    std::string output = testsupport::readTextFile(log());
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
    return output;
  }

  // An RSS feed reply with `items` in its channel.
  static testsupport::HttpTestReply rssReply(const std::string& items) {
    testsupport::HttpTestReply feed;
    feed.headers = {{"Content-Type", "application/rss+xml"}};
    feed.body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>" + items +
                "</channel></rss>";
    return feed;
  }

  // A bundle whose one tab, "News", lists the feed "/feed.rss" of `server` (one story,
  // served from now on), with the ad network `adType` configured under the tag `adTag`.
  void writeNewsBundleWithAds(testsupport::HttpTestServer& server, const std::string& adType,
                              const std::string& adTag) {
    server.route("GET", "/feed.rss", rssReply("<item><title>Quay</title><guid>q1</guid></item>"));
    writeBundle("Banner",
                "<key>name</key><string>News</string><key>type</key><string>rss</string>"
                "<key>url</key><string>" +
                    server.url("/feed.rss") + "</string>",
                "<key>configuration</key><dict><key>ad_type</key><string>" + adType +
                    "</string><key>ad_tag</key><string>" + adTag + "</string></dict>");
  }

  // Runs a first launch to its end on a fresh home, with the News bundle and Mediora
  // tracked by `tracking` (its termination upload sent there); the setting that points
  // the app at `tracking`.
  std::string launchOnceWithMediora(testsupport::HttpTestServer& tracking) {
    writeNewsBundleWithAds(tracking, "mediora", "app-1");
    fs::remove_all(home_.path() / "home");
    fs::remove(log());
    const std::string address = "mediora.trackingServerURL=" + tracking.url("");
    runToEnd({"--once", "--set", address});
    return address;
  }

  // Runs `exitWith` once for a tracking server that goes silent and once for one that
  // trickles, each time after a first launch has sent its upload there; `address` is the
  // setting that points the app at the server.
  void forEachStall(const std::function<void(StallingTrackingServer& tracking,
                                             const std::string& address)>& exitWith) {
    using Stall = StallingTrackingServer::Stall;
    for (const Stall stall : {Stall::Silent, Stall::Trickle}) {
      SCOPED_TRACE(toString(stall));
      StallingTrackingServer tracking(stall);
      ASSERT_TRUE(tracking.started());
      const std::string address = launchOnceWithMediora(tracking.server());
      ASSERT_EQ(tracking.uploadCount(), 1u);
      exitWith(tracking, address);
    }
  }

  testsupport::TempDir bundle_;
  testsupport::TempDir home_;
};

TEST_F(TessivaneProgramTest, TerminationSignalDuringTheDumpEndsTheRunPromptly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    writeBundle("http://127.0.0.1:" + std::to_string(server.port()) + "/feed.rss");
    pid_t pid = start({"--once", "--dump"});
    ASSERT_GT(pid, 0);
    // The feed list asks for its feed, which never comes: the tour waits on it.
    ASSERT_TRUE(server.awaitClient(std::chrono::seconds(60))) << testsupport::readTextFile(log());
    ASSERT_EQ(::kill(pid, signal), 0);
    auto status = exitStatusWithin(pid, std::chrono::seconds(10));
    ASSERT_TRUE(status) << "signal " << signal << " did not end the run\n"
                        << testsupport::readTextFile(log());
    ASSERT_TRUE(WIFEXITED(*status)) << testsupport::readTextFile(log());
    EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::readTextFile(log());
  }
}

// A name server that never answers holds the feed's look-up for more than a minute; the
// app still ends at once when told to.
TEST_F(TessivaneProgramTest, ADeadNameServerDoesNotHoldTheExit) {
  testsupport::NameServer silent(testsupport::NameServer::Mode::Silent);
  ASSERT_TRUE(silent.started());
  writeBundle("http://feeds.example.test/feed.rss");
  pid_t pid = start({"--set", "name_servers=" + silent.nameServersSetting()});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(silent.awaitQuestion("feeds.example.test", std::chrono::seconds(60)))
      << testsupport::readTextFile(log());
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto status = exitStatusWithin(pid, std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status) << testsupport::readTextFile(log());
  ASSERT_TRUE(WIFEXITED(*status)) << testsupport::readTextFile(log());
  EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::readTextFile(log());
  // Held by the look-up, the exit would wait for over a minute; an idle machine takes about
  // half a second to end the run, a loaded one with the sanitizers a few times that.
  EXPECT_LT(took, std::chrono::seconds(5)) << testsupport::readTextFile(log());
}

// The web engine's optimised builds start a thread from a library constructor, before main
// can block anything, and a process-wide signal may land on it. The preloaded library
// makes such a thread in every build (the sanitizers' builds of the engine start none).
TEST_F(TessivaneProgramTest, TerminationSignalOnAThreadStartedBeforeMainEndsTheRunCleanly) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web app's web view needs a display";
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + TESSIVANE_EARLY_THREAD_PRELOAD,
      // The sanitizer runtime wants to be the first library; the preloaded one is first.
      std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
          (sanitizerOptions ? std::string(":") + sanitizerOptions : std::string())};
  for (int signal : {SIGTERM, SIGINT}) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    writeWebAppBundle("http://127.0.0.1:" + std::to_string(server.port()) + "/ping.png");
    fs::remove_all(home_.path() / "home");
    pid_t pid = start({}, environment);
    ASSERT_GT(pid, 0);
    // The web app's page asks for its image: the app runs, with the web engine's threads.
    ASSERT_TRUE(server.awaitClient(std::chrono::seconds(60))) << testsupport::readTextFile(log());
    ASSERT_EQ(::kill(pid, signal), 0);
    auto status = exitStatusWithin(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "signal " << signal << " did not end the run\n"
                        << testsupport::readTextFile(log());
    ASSERT_TRUE(WIFEXITED(*status)) << "signal " << signal << " killed the process\n"
                                    << testsupport::readTextFile(log());
    EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::readTextFile(log());
    // The termination path ran: the tab order is in the saved defaults.
    bool savedTabOrder = false;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path() / "home"))
      if (entry.is_regular_file() &&
          testsupport::readTextFile(entry.path()).find("tabBarItemOrder") != std::string::npos)
        savedTabOrder = true;
    EXPECT_TRUE(savedTabOrder) << "signal " << signal;
  }
}

// Whether the capability set `name` ("CapEff", "CapPrm") of the thread whose status file
// is `status` holds the right to real-time priority (CAP_SYS_NICE); none when it cannot be
// read (the thread ended meanwhile).
std::optional<bool> holdsRealTimeRight(const fs::path& status, std::string_view name) {
  std::istringstream lines(testsupport::readTextFile(status));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(std::string(name) + ":")) continue;
    const unsigned long long set = std::stoull(line.substr(name.size() + 1), nullptr, 16);
    return (set >> 23 & 1) != 0;  // CAP_SYS_NICE
  }
  return std::nullopt;
}

// No thread of the running app keeps the right to real-time priority: it is each
// thread's own, and the app gives it up before it starts any.
TEST_F(TessivaneProgramTest, NoThreadKeepsTheRightToRealTimePriority) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web app's web view needs a display";
  if (holdsRealTimeRight("/proc/self/status", "CapEff") != true)
    GTEST_SKIP() << "this process has no such right to give up";
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  writeWebAppBundle("http://127.0.0.1:" + std::to_string(server.port()) + "/ping.png");
  const pid_t pid = start({});
  ASSERT_GT(pid, 0);
  // The web app's page asks for its image: the app runs, with the web engine's threads.
  ASSERT_TRUE(server.awaitClient(std::chrono::seconds(60))) << testsupport::readTextFile(log());
  int threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    for (const char* set : {"CapEff", "CapPrm"}) {
      const auto holds = holdsRealTimeRight(task.path() / "status", set);
      if (!holds) continue;
      EXPECT_FALSE(*holds) << "thread " << task.path().filename() << " keeps it (" << set << ")";
    }
    ++threads;
  }
  EXPECT_GT(threads, 4);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto status = exitStatusWithin(pid, std::chrono::seconds(30));
  ASSERT_TRUE(status && WIFEXITED(*status)) << testsupport::readTextFile(log());
}

TEST_F(TessivaneProgramTest, StoryDumpShowsThePageTitleAndTheBrowserAddress) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the story page's web view needs a display";
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(rssReply("<item><title>Harbour &amp; story</title><link>" + server.url("/story") +
                          "</link><guid>s1</guid><description>Told here.</description></item>"));
  testsupport::HttpTestReply page;
  page.headers = {{"Content-Type", "text/html"}};
  page.body = "<html><head><title>The story online</title></head><body>x</body></html>";
  server.enqueue(page);
  writeBundle(server.url("/feed.rss"));
  testsupport::writeFile(bundle_.path() / "entry_view_header.html",
                         "<html><head><script>%@</script><style>h1{color:#%@}</style>%@"
                         "<title>%@</title></head><body>%@ %@ <img src=\"%@\">%@</body></html>");

  const std::string output = runToEnd({"--once", "--dump", "--story", "1"});
  EXPECT_NE(output.find("story page HTML title: \"Harbour & story\"\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("in-app browser address: " + server.url("/story") +
                        "  (page title \"The story online\")"),
            std::string::npos)
      << output;
}

TEST_F(TessivaneProgramTest, DumpShowsTheCustomAdUnderTheFirstFeedList) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the custom ad's web view needs a display";
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  writeNewsBundleWithAds(server, "custom", "house");
  testsupport::writeFile(bundle_.path() / "custom_ad_tag.html",
                         "<html><head><title>House ad</title></head><body>ad</body></html>");

  const std::string output = runToEnd({"--once", "--dump"});
  // In the list's view, below its table: the slot, its scroll view and the loaded page.
  const std::string page = "CustomAdView {0, 0, 320, 50} url \"" +
                           platform::URL::fileURL(bundle_.path() / "custom_ad_tag.html") +
                           "\" title \"";
  // In the window's dump (the ad slot's report before it shows the same views).
  const std::size_t window = output.find("\nWindow\n");
  const std::size_t table = output.find("TableView {0, 0, 320, 318}", window);
  const std::size_t scroll = output.find("ScrollView {0, 0, 320, 50} no bounce\n", window);
  const std::size_t ad = output.find(page, window);
  ASSERT_NE(table, std::string::npos) << output;
  ASSERT_NE(scroll, std::string::npos) << output;
  ASSERT_NE(ad, std::string::npos) << output;
  EXPECT_LT(table, scroll) << output;
  EXPECT_LT(scroll, ad) << output;
  const std::string adLine = output.substr(ad, output.find('\n', ad) - ad);
  EXPECT_EQ(adLine.find(" loading"), std::string::npos) << adLine;
}

TEST_F(TessivaneProgramTest, DumpShowsTheAdLoomBannerUnderTheFirstFeedList) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto png = [](int width, int height) {
    testsupport::HttpTestReply image;
    image.headers = {{"Content-Type", "image/png"}};
    if (auto bytes = platform::encodePNG(platform::Bitmap::filled(width, height, 0x336699ff)))
      image.body.assign(bytes->begin(), bytes->end());
    return image;
  };
  // The AdLoom ad and media servers: a text ad, its icons, the in-app browser's icons.
  testsupport::HttpTestReply ad;
  ad.body = R"({"204":"/img/icon.png","text":"Harbour tours daily","6":"url","jsonp_url":")" +
            server.url("/click/c1") + R"("})";
  server.route("GET", "/ad_source.php", ad);
  server.route("GET", "/img/icon.png", png(38, 38));
  server.route("GET", "/static/iphone/img/url.png", png(24, 24));
  server.route("GET", "/static/iphone/img/close.png", png(2, 2));
  for (const char* name : {"back", "back_disable", "forward", "forward_disable"})
    server.route("GET", std::string("/static/iphone/browser/") + name + ".png", png(2, 2));
  writeNewsBundleWithAds(server, "adloom", "pub-a1");

  const std::string output =
      runToEnd({"--once", "--dump", "--set", "adloom.adServerURL=" + server.url(""), "--set",
                "adloom.mediaServerURL=" + server.url("")});
  // In the list's view, below its table: the banner and its text ad.
  // In the window's dump (the ad slot's report before it shows the same views).
  const std::size_t window = output.find("\nWindow\n");
  const std::size_t table = output.find("TableView {0, 0, 320, 318}", window);
  const std::size_t banner = output.find("AdLoomViewInternal {0, 0, 320, 50}", window);
  const std::size_t text = output.find(
      "AdLoomOldSchoolSingleAdView {0, 0, 320, 50} \"Harbour tours daily\"", window);
  ASSERT_NE(table, std::string::npos) << output;
  ASSERT_NE(banner, std::string::npos) << output;
  ASSERT_NE(text, std::string::npos) << output;
  EXPECT_LT(table, banner) << output;
  EXPECT_LT(banner, text) << output;
  bool asked = false;
  for (const auto& request : server.requests())
    asked |= request.path == "/ad_source.php" && request.query.find("s=pub-a1") != std::string::npos;
  EXPECT_TRUE(asked);
}

// The ad slot's block of a dump: its heading for the first feed list "News" and the
// indented lines under it ("" when there is none).
std::string adSlotBlock(const std::string& output) {
  std::size_t at = output.find("Ad slot under \"News\" (tab 1):\n");
  if (at == std::string::npos) return {};
  std::string block;
  for (at = output.find('\n', at) + 1; at < output.size() && output.compare(at, 2, "  ") == 0;) {
    const std::size_t end = output.find('\n', at);
    block += output.substr(at, end - at) + "\n";
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return block;
}

// Banners that come in their own time (a Marquee ad page, a Glint ad document) are in the
// dump: the tour waits for the first list's slot to hear its network's answer.
TEST_F(TessivaneProgramTest, DumpShowsTheMarqueeBannerUnderTheFirstFeedList) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the banner's web view needs a display";
  testsupport::HttpTestServer feeds;
  ASSERT_TRUE(feeds.start());
  testsupport::MarqueeAdServer marquee;
  ASSERT_TRUE(marquee.start());
  testsupport::MarqueeAdPage page;
  page.body = "<p id='ad'>Quay ferries</p>";
  page.title = "Marquee banner";
  marquee.enqueueAd({testsupport::MarqueeAdReply::Kind::ContentLength,
                     testsupport::marqueeAdPageHTML(page), {}, nullptr});
  writeNewsBundleWithAds(feeds, "marquee", "mq-1");

  const std::string output =
      runToEnd({"--once", "--dump", "--set", "marquee.adServerURL=" + marquee.baseURL()});
  const std::string shown = adSlotBlock(output);
  ASSERT_FALSE(shown.empty()) << output;
  EXPECT_EQ(shown.find("no ad"), std::string::npos) << shown;
  EXPECT_NE(shown.find("MMBannerAdView {0, 0, 320, 50}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("title \"Marquee banner\""), std::string::npos) << shown;
  ASSERT_EQ(marquee.adRequestCount(), 1u);
  EXPECT_EQ(marquee.adRequests()[0]["sdkapid"], "mq-1");
}

TEST_F(TessivaneProgramTest, DumpShowsTheGlintBannerUnderTheFirstFeedList) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the banner's web view needs a display";
  testsupport::HttpTestServer feeds;
  ASSERT_TRUE(feeds.start());
  testsupport::GlintNetwork glint;
  glint.addDocument("gl-1");
  writeNewsBundleWithAds(feeds, "dart", "gl-1");

  const std::string output = runToEnd(
      {"--once", "--dump", "--set", "glint.syndicationURL=" + glint.syndication().url(""), "--set",
       "glint.adServerURL=" + glint.adServer().url(""), "--set",
       "glint.webURL=" + glint.web().url("")});
  const std::string shown = adSlotBlock(output);
  ASSERT_FALSE(shown.empty()) << output;
  EXPECT_EQ(shown.find("no ad"), std::string::npos) << shown;
  EXPECT_NE(shown.find("GLAAdView {0, 0, 320, 50}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("url \"" + glint.documentURL("gl-1")), std::string::npos) << shown;
  EXPECT_EQ(testsupport::GlintNetwork::requestsFor(glint.adServer(), "/doc/gl-1").size(), 1u);
}

// A network that answers without an ad is named in the slot's report.
TEST_F(TessivaneProgramTest, DumpSaysWhyTheSlotShowsNoAd) {
  testsupport::HttpTestServer feeds;
  ASSERT_TRUE(feeds.start());
  writeNewsBundleWithAds(feeds, "banners", "b-1");
  const std::string output = runToEnd({"--once", "--dump"});
  EXPECT_NE(output.find("Ad slot under \"News\" (tab 1):\n"
                        "  no ad: ad_type \"banners\" names no ad network\n"),
            std::string::npos)
      << output;
}

// Every ad server trickles one byte a second: the dump still ends by itself within a
// minute, whichever network is configured, as each request ends at its deadline.
TEST_F(TessivaneProgramTest, TheDumpEndsWithinAMinuteWhenEveryAdServerTrickles) {
  struct Case {
    const char* adType;
    std::vector<std::string> settings;  // each "KEY=" gets the trickling server's URL
  };
  const Case cases[] = {
      {"adloom", {"adloom.adServerURL=", "adloom.mediaServerURL="}},
      {"glint_adtopic", {"glint.syndicationURL=", "glint.adServerURL=", "glint.webURL="}},
      {"marquee", {"marquee.adServerURL=", "marquee.conversionURL="}},
      {"mediora", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adType);
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.start());
    writeNewsBundleWithAds(server, c.adType, "tag-1");
    // What no route takes trickles: one byte a second of a body that would last an hour.
    for (int i = 0; i < 64; ++i) {
      server.enqueue(testsupport::HttpTestReply::trickle(
          std::string(3600, ' '),
          i % 2 ? testsupport::HttpTestReply::Framing::Chunked
                : testsupport::HttpTestReply::Framing::ContentLength));
    }
    std::vector<std::string> args = {"--once", "--dump", "--set",
                                     "tally.serverURL=" + server.url("/aap.do")};
    for (const std::string& setting : c.settings) {
      args.push_back("--set");
      args.push_back(setting + server.url(""));
    }
    const pid_t pid = start(args);
    ASSERT_GT(pid, 0);
    const auto status = exitStatusWithin(pid, std::chrono::seconds(60));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testsupport::readTextFile(log());
    // The network really met the trickle (Mediora shows only cached ads: it asks nothing).
    std::size_t asked = 0;
    for (const auto& request : server.requests())
      asked += request.path != "/feed.rss" && request.path != "/aap.do";
    if (!c.settings.empty()) {
      EXPECT_GT(asked, 0u);
    }
  }
}

// Each network's downloads are still pending when the dump ends (a server of its that
// never answers, or that trickles one byte a second): the shared instances, caches and
// downloaders holding them are destroyed after the main thread's loop at exit, and the app
// still ends with status 0 and its dump whole. One network a case, each run twice.
class TessivaneProgramPendingAtExitTest : public TessivaneProgramTest {
 protected:
  // Runs the dump with the network `adType`, every setting of `stalled` ("KEY=") pointed
  // at a server that never answers or trickles, and `answering` pointed at the feed's
  // server, whose `routes` answer; checks the output whole and answers the paths the
  // stalling server was asked for.
  std::vector<std::string> dumpWithStalledServer(
      const std::string& adType, const std::vector<std::string>& stalled,
      const std::vector<std::string>& answering, bool trickle,
      const std::function<void(testsupport::HttpTestServer&)>& routes = {}) {
    testsupport::HttpTestServer feeds;
    testsupport::HttpTestServer stalling;
    EXPECT_TRUE(feeds.start() && stalling.start());
    writeNewsBundleWithAds(feeds, adType, "tag-1");
    if (routes) routes(feeds);
    for (int i = 0; i < 64; ++i) {
      stalling.enqueue(trickle ? testsupport::HttpTestReply::trickle(
                                     std::string(3600, ' '),
                                     testsupport::HttpTestReply::Framing::ContentLength)
                               : testsupport::HttpTestReply::silent());
    }
    std::string base = stalling.url("");
    if (base.ends_with('/')) base.pop_back();
    std::vector<std::string> args = {"--once", "--dump", "--set", "tally.serverURL=" + base + "/aap.do"};
    for (const std::string& setting : stalled) {
      args.push_back("--set");
      args.push_back(setting + base);
    }
    for (const std::string& setting : answering) {
      args.push_back("--set");
      args.push_back(setting + feeds.url(""));
    }
    const std::string output = runToEnd(args);
    // Whole: from the launch line to the window's dump, the last thing printed.
    const std::size_t launched = output.find("tessivane: launched \"Banner\"");
    const std::size_t slot = output.find("Ad slot under \"News\" (tab 1):\n");
    const std::size_t window = output.rfind("\nWindow\n");
    EXPECT_NE(launched, std::string::npos) << output;
    EXPECT_NE(slot, std::string::npos) << output;
    EXPECT_NE(window, std::string::npos) << output;
    EXPECT_LT(launched, slot) << output;
    EXPECT_LT(slot, window) << output;
    EXPECT_NE(output.find("TableView {", window == std::string::npos ? 0 : window),
              std::string::npos)
        << output;
    EXPECT_TRUE(output.ends_with("\n")) << output;
    std::vector<std::string> paths;
    for (const auto& request : stalling.requests()) paths.push_back(request.path);
    if (trickle) {
      EXPECT_GT(stalling.trickledBytes(), 0u);
    }
    return paths;
  }

  // Whether one of `paths` starts with `prefix`.
  static bool asked(const std::vector<std::string>& paths, const std::string& prefix) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& path) { return path.starts_with(prefix); });
  }
};

// AdLoom's ad server answers with an ad, as in the banner test, so that its strings and
// icon downloads from the stalled media server are pending at exit.
TEST_F(TessivaneProgramPendingAtExitTest, AdLoomStringsAndIconDownloads) {
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickle" : "silent");
    const auto paths = dumpWithStalledServer(
        "adloom", {"adloom.mediaServerURL="}, {"adloom.adServerURL="}, trickle,
        [](testsupport::HttpTestServer& server) {
          testsupport::HttpTestReply ad;
          ad.body = R"({"204":"/img/icon.png","text":"Harbour tours daily","6":"url"})";
          server.route("GET", "/ad_source.php", ad);
        });
    EXPECT_TRUE(asked(paths, "/static/iphone/i18n")) << ::testing::PrintToString(paths);
  }
}

TEST_F(TessivaneProgramPendingAtExitTest, GlintDownloads) {
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickle" : "silent");
    const auto paths = dumpWithStalledServer(
        "glint_adtopic", {"glint.syndicationURL=", "glint.adServerURL=", "glint.webURL="}, {},
        trickle);
    EXPECT_FALSE(paths.empty());
  }
}

TEST_F(TessivaneProgramPendingAtExitTest, MarqueeDownloads) {
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickle" : "silent");
    const auto paths = dumpWithStalledServer(
        "marquee", {"marquee.adServerURL=", "marquee.conversionURL="}, {}, trickle);
    EXPECT_FALSE(paths.empty());
  }
}

TEST_F(TessivaneProgramPendingAtExitTest, MedioraDownloads) {
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickle" : "silent");
    const auto paths = dumpWithStalledServer(
        "mediora", {"mediora.adServerURL=", "mediora.libServerURL=", "mediora.trackingServerURL="},
        {}, trickle);
    EXPECT_FALSE(paths.empty());
  }
}

// The Mediora client run inside the test on the app's home, as the app runs it: the
// bundle's Info.plist, tracking started for `appID`, the network reachable. Every
// instance is forgotten at the end, which closes the client's stores before the app
// opens them.
class InProcessMediora {
 public:
  InProcessMediora(const fs::path& bundle, const fs::path& home, const std::string& appID) {
    platform::RunLoop::setMainThread();
    EXPECT_TRUE(platform::AppHome::setRoot(home));
    platform::Bundle::setMain(bundle);
    platform::UserDefaults::resetStandardForTesting();
    forget();
    ads::mediora::MedioraAnalyticsManager::sharedInstance().initializeWithAppID(appID, "1.0",
                                                                                nullptr, false);
  }
  ~InProcessMediora() {
    forget();
    platform::UserDefaults::resetStandardForTesting();
  }
  InProcessMediora(const InProcessMediora&) = delete;
  InProcessMediora& operator=(const InProcessMediora&) = delete;

  // The ends of displays the tracking store holds ("MMAdViewed"), as slot and ad id.
  static std::vector<std::pair<std::string, std::string>> viewedAds() {
    std::vector<std::pair<std::string, std::string>> viewed;
    const auto queued = ads::mediora::MedioraAnalyticsManager::sharedInstance()
                            .trackedEventDB()
                            ->retrieveQueuedEvents();
    for (const auto& event : queued.value_or(std::vector<ads::mediora::MedioraTrackedEvent>{})) {
      if (event.eventType != ads::mediora::kMMAdViewed) continue;
      platform::Dictionary strings = event.stringValues.value_or(platform::Dictionary{});
      viewed.emplace_back(strings[std::string(ads::mediora::kMMAdSlot)].stringValue(),
                          strings[std::string(ads::mediora::kMMAdID)].stringValue());
    }
    return viewed;
  }

 private:
  static void forget() {
    ads::mediora::MedioraAdManager::resetForTesting();
    ads::mediora::MedioraAdServer::resetForTesting();
    ads::mediora::MMCachedAdDatabase::resetForTesting();
    ads::mediora::MMCachedCloseButtonDatabase::resetForTesting();
    ads::mediora::MedioraAnalyticsManager::resetForTesting();
  }

  platform::ScopedReachabilityFlagsForTesting reachable_{[](const platform::ReachabilityTarget&) {
    return std::optional<platform::ReachabilityFlags>(platform::kReachabilityFlagReachable);
  }};
};

// Fills the home's cache from the loopback ad server and bundle host as the ad manager
// does: two banners, one aimed at the News list's slot (its page `newsPage`, or the
// usual one when none is given) and one at another slot.
void cacheMedioraBanners(testsupport::HttpTestServer& server, const fs::path& bundle,
                         const fs::path& home, const std::string& newsPage = {}) {
  namespace mediora = ads::mediora;
  using mediora::testing::plistXML;
  InProcessMediora client(bundle, home, "app-1");
  platform::Window window;  // the app's window: the ad server is told its size
  using Manager = mediora::MedioraAnalyticsManager;
  mediora::testing::MedioraAdServerPeer adServer(
      server, {"app-1", "1.0", Manager::deviceHardware(), Manager::deviceSystemVersion(),
               "320x480"});
  std::vector<mediora::testing::AdListing> ads;
  for (const std::string slot : {"News", "Sports"}) {
    const std::string id = "ad-" + slot;
    const std::string bytes =
        slot == "News" && !newsPage.empty()
            ? mediora::testing::zipBytes({{id + "/index.html", newsPage}})
            : mediora::testing::adBundleBytes(id);
    server.route("GET", "/bundles/" + id + ".zip", mediora::testing::zipReply(bytes));
    ads.push_back({id, 1, server.url("/bundles/" + id + ".zip"),
                   plistXML("<key>adID</key><string>" + id +
                            "</string><key>adSlotType</key><integer>2</integer>"
                            "<key>mainFile</key><string>index.html</string>"
                            "<key>slotTargetNames</key><array><string>iphone_" +
                            slot + "</string></array>")});
  }
  adServer.setAds(ads);
  platform::ScopedSetting address(mediora::kAdServerSetting, platform::Value(server.url("")));
  platform::VirtualClock clock;
  // Making the shared ad manager starts the fetch cycle; its first attempt comes 5 s on.
  const auto manager = mediora::MedioraAdManager::sharedInstance();
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(5));
  const auto cache = mediora::MedioraAdServer::init();
  ASSERT_TRUE(cache);
  ASSERT_TRUE(testsupport::waitFor([&] {
    return cache->adDB()->haveAdWithID("ad-News") && cache->adDB()->haveAdWithID("ad-Sports");
  }));
  EXPECT_EQ(adServer.problems(), std::vector<std::string>{""});
}

TEST_F(TessivaneProgramTest, DumpShowsTheCachedMedioraAdUnderTheFirstFeedList) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the Mediora ad's web view needs a display";
  namespace mediora = ads::mediora;
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  writeNewsBundleWithAds(server, "mediora", "app-1");
  const fs::path home = home_.path() / "home";

  ASSERT_NO_FATAL_FAILURE(cacheMedioraBanners(server, bundle_.path(), home));

  // The app, launched on that home, shows the list's ad in its slot.
  const std::string output = runToEnd({"--once", "--dump"});
  // The table made room for the banner, which the slot does once it has heard that the
  // ad rendered (adLoaded); below the table, the ad's view and its page, loaded.
  // In the window's dump (the ad slot's report before it shows the same views).
  const std::size_t window = output.find("\nWindow\n");
  const std::size_t table = output.find("TableView {0, 0, 320, 318}", window);
  const std::size_t adView = output.find("MedioraAdView {0, 0, 300, 75}\n", window);
  const std::string adFolder =
      platform::URL::fileURL(mediora::MedioraAdServer::cachedAdsFolderPath() / "ad-News");
  ASSERT_NE(table, std::string::npos) << output;
  ASSERT_NE(adView, std::string::npos) << output;
  EXPECT_LT(table, adView) << output;
  // The next line, one level deeper: the ad's page.
  const std::size_t adLineStart = output.rfind('\n', adView) + 1;
  const std::string indent = output.substr(adLineStart, adView - adLineStart) + "  ";
  const std::size_t page = output.find('\n', adView) + 1;
  const std::string pageLine = output.substr(page, output.find('\n', page) - page);
  EXPECT_EQ(pageLine.rfind(indent + "WebView {0, 0, 300, 75} url \"" + adFolder + "/\" title", 0),
            0u)
      << output;
  EXPECT_EQ(pageLine.find(" loading"), std::string::npos) << pageLine;

  // The app recorded the display of the list's ad when it ended.
  InProcessMediora client(bundle_.path(), home, "app-1");
  EXPECT_EQ(InProcessMediora::viewedAds(),
            (std::vector<std::pair<std::string, std::string>>{{"iphone_News", "ad-News"}}));
}

// A Mediora ad whose page the engine cut short (it sends its command by navigating while
// it is read) is no ad: the dump says why as soon as the page has failed, and the list
// comes to rest.
TEST_F(TessivaneProgramTest, DumpSaysWhyACutMedioraAdShowsNoAd) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the Mediora ad's web view needs a display";
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  writeNewsBundleWithAds(server, "mediora", "app-1");
  ASSERT_NO_FATAL_FAILURE(cacheMedioraBanners(
      server, bundle_.path(), home_.path() / "home",
      "<html><head><script>location = 'mmbridge:close';</script></head><body>ad</body></html>"));
  const std::string output = runToEnd({"--once", "--dump"});
  EXPECT_NE(output.find("Ad slot under \"News\" (tab 1):\n"
                        "  no ad: the Mediora ad page did not load (WebKitErrorDomain 3)\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("still loading"), std::string::npos) << output;
}

// A termination signal while a Mediora upload (of the runs before, 10 s after the start) is in
// flight, to a server that went silent or trickles its reply: the termination upload
// takes its place and the app ends with status 0 (the sanitizer build saw a freed run loop
// used from the exit handlers here).
TEST_F(TessivaneProgramTest, TerminationSignalWithAMedioraUploadInFlightEndsCleanly) {
  forEachStall([&](StallingTrackingServer& tracking, const std::string& address) {
    pid_t pid = start({"--set", address});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return tracking.uploadCount() == 2; },
                                     std::chrono::seconds(60)))
        << testsupport::readTextFile(log());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = exitStatusWithin(pid, std::chrono::seconds(40));
    ASSERT_TRUE(status) << "the exit hung\n" << testsupport::readTextFile(log());
    ASSERT_TRUE(WIFEXITED(*status)) << testsupport::readTextFile(log());
    EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::readTextFile(log());
    EXPECT_EQ(tracking.uploadCount(), 3u) << "no termination upload\n"
                                          << testsupport::readTextFile(log());
  });
}

// The app ending by itself (its dump done) while the same upload is in flight: the exit
// handlers meet the open connection, the termination upload takes its place (or the log
// says why it cannot start), and the app ends with status 0.
TEST_F(TessivaneProgramTest, NormalExitWithAMedioraUploadInFlightEndsCleanly) {
  forEachStall([&](StallingTrackingServer& tracking, const std::string& address) {
    // The dump waits for the list's feed (20 s at most), which comes only once the upload
    // (10 s after the launch) is in flight; the app then ends of its own accord.
    auto feed = rssReply("<item><title>Quay</title><guid>q1</guid></item>");
    feed.holdBeforeHead = tracking.stalled();
    tracking.server().route("GET", "/feed.rss", feed);
    const pid_t pid = start({"--once", "--dump", "--set", address});
    ASSERT_GT(pid, 0);
    const auto status = exitStatusWithin(pid, std::chrono::seconds(120));
    const std::string output = testsupport::readTextFile(log());
    ASSERT_TRUE(status) << "the exit hung\n" << output;
    ASSERT_GE(tracking.uploadCount(), 2u) << "the app ended before its upload began\n" << output;
    ASSERT_TRUE(WIFEXITED(*status)) << output;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << output;
    EXPECT_TRUE(tracking.uploadCount() == 3u ||
                output.find("skipping the synchronous broadcast") != std::string::npos)
        << "no termination upload, and no word why\n"
        << output;
  });
}

// Three launches one after another, each started as soon as the one before has ended,
// against a tracking server too busy for the first two uploads, then a fourth launch (with
// uploads at every exit): the third launch's upload carries the three runs, each under an
// id of its own, every event once and as the refused uploads carried it; the fourth's
// carries its own run only, so nothing was taken for sent that was not, and nothing sent
// comes again.
TEST_F(TessivaneProgramTest, QuickRelaunchesSendEveryEventOnceUnderRunsOfTheirOwn) {
  namespace mediora = ads::mediora;
  namespace walker = mediora::testing::walker;
  testsupport::HttpTestServer tracking;
  ASSERT_TRUE(tracking.start());
  const std::string broadcastURL = tracking.url("/event");
  std::mutex mutex;
  std::vector<mediora::thrift::BroadcastData> uploads;
  tracking.route("POST", "/event", [&](const testsupport::HttpTestRequest& request) {
    const auto upload = mediora::testing::readUpload(request.body);
    EXPECT_TRUE(upload) << "an upload that does not read";
    const auto data = upload ? mediora::testing::broadcastDataOf(*upload)
                             : mediora::thrift::BroadcastData{};
    std::vector<std::string> ids;
    for (const auto& run : data.runs)
      for (const auto& event : run.events) ids.push_back(event.eventID);
    std::lock_guard lock(mutex);
    uploads.push_back(data);
    testsupport::HttpTestReply reply;
    if (uploads.size() <= 2) {
      reply.status = 503;
      reply.body = "busy";
      return reply;
    }
    // Confirms every event it got.
    reply.body = mediora::testing::replyBytes(
        walker::Node::record({mediora::testing::field(1, mediora::testing::strings(ids)),
                              mediora::testing::field(4, walker::Node::string(broadcastURL))}));
    return reply;
  });
  const std::string address = launchOnceWithMediora(tracking);
  for (int launch = 1; launch < 3; ++launch) (void)runToEnd({"--once", "--set", address});
  const pid_t pid =
      start({"--once", "--set", address},
            {"MMBroadcastDebugLevel=" + std::string(mediora::kDebugAccessCodeSetting.fallback)});
  ASSERT_GT(pid, 0);
  const auto status = exitStatusWithin(pid, std::chrono::seconds(120));
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << testsupport::readTextFile(log());
  tracking.stop();

  std::lock_guard lock(mutex);
  ASSERT_EQ(uploads.size(), 4u) << testsupport::readTextFile(log());
  // Each run as the server read it: its id, then each event's id and key.
  const auto described = [](const mediora::thrift::Run& run) {
    std::vector<std::string> lines = {"run " + run.id};
    for (const auto& event : run.events) lines.push_back(event.eventID + " " + event.key);
    return lines;
  };
  const auto& all = uploads[2].runs;
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t refused = 0; refused < 2; ++refused) {
    ASSERT_EQ(uploads[refused].runs.size(), refused + 1);
    for (std::size_t run = 0; run <= refused; ++run)
      EXPECT_EQ(described(uploads[refused].runs[run]), described(all[run]))
          << "upload " << refused + 1 << ", run " << run + 1;
  }
  ASSERT_EQ(uploads[3].runs.size(), 1u);
  std::vector<mediora::thrift::Run> runs = all;
  runs.push_back(uploads[3].runs[0]);
  std::set<std::string> eventIDs;
  std::size_t events = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    if (i > 0) {
      EXPECT_GT(std::stoull(run.id), std::stoull(runs[i - 1].id)) << "run ids in order";
    }
    EXPECT_FALSE(run.__isset.abEnd && run.abEnd);
    EXPECT_FALSE(run.__isset.adEvents && !run.adEvents.empty());
    std::set<std::string> keys;
    for (const auto& event : run.events) {
      eventIDs.insert(event.eventID);
      keys.insert(event.key);
      ++events;
    }
    EXPECT_TRUE(keys.contains(std::string(platform::kApplicationDidFinishLaunchingNotification)));
    EXPECT_TRUE(keys.contains(std::string(platform::kApplicationWillTerminateNotification)));
  }
  EXPECT_EQ(eventIDs.size(), events) << "an event id used twice";
}

// Whether some process holds a lock (flock) on `file`, read from the kernel's list of
// locks without taking one: a test that locked to look would race the app for it.
bool lockedByAProcess(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const std::string locks = testsupport::readTextFile("/proc/locks");
  std::size_t start = 0;
  while (start < locks.size()) {
    const std::size_t end = std::min(locks.find('\n', start), locks.size());
    const std::string line = locks.substr(start, end - start);
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
      return true;
    start = end + 1;
  }
  return false;
}

// Regression: two instances on one home both ran (and uploaded the same queue); the
// temporary files of writes cut short by a kill were never removed.
TEST_F(TessivaneProgramTest, ASecondInstanceOnTheSameHomeSaysSoAndEnds) {
  writeBundle("http://127.0.0.1:1/feed.rss");
  const fs::path home = home_.path() / "home";
  const fs::path leftover = home / "Library" / "Preferences" / ".prefs.plist.Ab3dE9";
  const pid_t first = start({});
  ASSERT_GT(first, 0);
  const fs::path lock = home / "Library" / platform::AppHome::kLockFileName;
  ASSERT_TRUE(
      testsupport::waitFor([&] { return lockedByAProcess(lock); }, std::chrono::seconds(60)))
      << testsupport::readTextFile(log());
  testsupport::writeFile(leftover, "half a write");

  const fs::path firstLog = home_.path() / "first.log";
  fs::rename(log(), firstLog);
  const pid_t second = start({"--once"});
  ASSERT_GT(second, 0);
  const auto refused = exitStatusWithin(second, std::chrono::seconds(60));
  const std::string said = testsupport::readTextFile(log());
  ASSERT_TRUE(refused && WIFEXITED(*refused)) << said;
  EXPECT_EQ(WEXITSTATUS(*refused), 1) << said;
  EXPECT_NE(said.find("another instance of the app is running on the home " + home.string()),
            std::string::npos)
      << said;
  EXPECT_TRUE(fs::exists(leftover)) << "the second one touches nothing of the first's";

  ASSERT_EQ(::kill(first, SIGTERM), 0);
  const auto ended = exitStatusWithin(first, std::chrono::seconds(30));
  ASSERT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
      << testsupport::readTextFile(firstLog);
  // Once the first has ended, the home is free again, and the leftover goes.
  (void)runToEnd({"--once"});
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(TessivaneProgramTest, StoryNumberMustBeAPositiveNumber) {
  writeBundle("http://127.0.0.1:1/feed.rss");
  for (const char* bad : {"0", "x", "1x"}) {
    pid_t pid = start({"--once", "--dump", "--story", bad});
    ASSERT_GT(pid, 0);
    auto status = exitStatusWithin(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFEXITED(*status)) << bad;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << bad;
  }
}

// A setting nothing reads, or a value its reader would pass over, would change nothing
// without a word: the start refuses it, naming the key, before anything runs.
TEST_F(TessivaneProgramTest, AnUnknownSettingOrAValueOfTheWrongTypeIsRefusedAtTheStart) {
  writeBundle("http://127.0.0.1:1/feed.rss");
  const fs::path file = home_.path() / "settings.plist";
  testsupport::writeFile(file,
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                         "<key>twitter_api_secure</key><string>maybe</string></dict></plist>");
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--set", "no_such_key=1"}, "tessivane: unknown setting \"no_such_key\""},
      {{"--set", "tally.serverUrl=http://127.0.0.1:1/aap.do"},
       "tessivane: unknown setting \"tally.serverUrl\" (did you mean \"tally.serverURL\"?)"},
      {{"--set", "login_deadline_seconds=soon"},
       "tessivane: the setting \"login_deadline_seconds\" takes a positive number of seconds, "
       "not \"soon\""},
      {{"--set", "reachability=wify"},
       "tessivane: the setting \"reachability\" takes one of: none, internet, wifi, adhoc, not "
       "\"wify\""},
      {{"--settings", file.string()},
       "tessivane: the setting \"twitter_api_secure\" takes true or false, not \"maybe\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--once"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t pid = start(arguments);
    ASSERT_GT(pid, 0);
    const auto status = exitStatusWithin(pid, std::chrono::seconds(30));
    const std::string output = testsupport::readTextFile(log());
    ASSERT_TRUE(status && WIFEXITED(*status)) << c.message;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(home_.path() / "home")) << "the app started: " << c.message;
  }
}

TEST_F(TessivaneProgramTest, FifoAsSettingsFileIsRefusedWithoutBlocking) {
  writeBundle("http://127.0.0.1:1/feed.rss");
  const fs::path fifo = home_.path() / "settings.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = start({"--once", "--settings", fifo.string()});
  ASSERT_GT(pid, 0);
  auto status = exitStatusWithin(pid, std::chrono::seconds(30));
  ASSERT_TRUE(status) << "blocked on the FIFO";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(testsupport::readTextFile(log()).find("not a regular file"), std::string::npos)
      << testsupport::readTextFile(log());
}

TEST_F(TessivaneProgramTest, AnUnansweringAnalyticsServerDoesNotHoldTheExit) {
  SilentServer analytics;
  ASSERT_NE(analytics.port(), 0);
  writeBundle("http://127.0.0.1:1/feed.rss");
  pid_t pid =
      start({"--once", "--set",
             "tally.serverURL=http://127.0.0.1:" + std::to_string(analytics.port()) + "/aap.do",
             "--set", "tally_app_key=DEMO0000000000000KEY"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(analytics.awaitClient(std::chrono::seconds(60))) << testsupport::readTextFile(log());
  // The launch upload would wait 20 s for its answer; the end upload waits at most 5 s.
  auto status = exitStatusWithin(pid, std::chrono::seconds(15));
  ASSERT_TRUE(status) << "the exit waited for the analytics server\n"
                      << testsupport::readTextFile(log());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::readTextFile(log());
}

TEST_F(TessivaneProgramTest, LaunchesSendTheirSessionsToTheConfiguredAnalyticsServer) {
  testsupport::HttpTestServer analytics;
  ASSERT_TRUE(analytics.start());
  writeBundle("http://127.0.0.1:1/feed.rss");
  const std::vector<std::string> settings = {"--once", "--set",
                                             "tally.serverURL=" + analytics.url("/aap.do"), "--set",
                                             "tally_app_key=DEMO0000000000000KEY"};
  // The first run has nothing stored yet; its own session is stored when it ends, and the
  // next launch sends it.
  for (int run = 0; run < 2; ++run) {
    pid_t pid = start(settings);
    ASSERT_GT(pid, 0);
    auto status = exitStatusWithin(pid, std::chrono::seconds(60));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testsupport::readTextFile(log());
  }
  const auto requests = analytics.requests();
  ASSERT_GE(requests.size(), 2u);
  std::vector<testsupport::DecodedUpload> uploads;
  for (const auto& request : requests) {
    EXPECT_EQ(request.target, "/aap.do");
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    uploads.push_back(testsupport::decodeTallyUpload(request.body));
    EXPECT_EQ(uploads.back().apiKey, "DEMO0000000000000KEY");
  }
  EXPECT_TRUE(uploads.front().sessions.empty());
  // The second run sends the first run's session once: by its launch upload, or, when the
  // run ended before that upload had sent it, by its end upload instead.
  std::multiset<std::int64_t> starts;
  for (const auto& upload : uploads) {
    for (const auto& session : upload.sessions) {
      EXPECT_GE(session.length, 0);
      starts.insert(session.start);
    }
  }
  ASSERT_EQ(starts.size(), 1u);
}

}  // namespace
