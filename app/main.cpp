// tessivane: runs an app bundle (global.plist, Info.plist and resources) as the app.
//
//   tessivane --bundle DIR [--home DIR] [--once [--dump [--story N]]] [--set key=value]...
//             [--settings FILE]
//
// The launch runs on the main run loop. SIGINT and SIGTERM run the termination path
// (tab order saved, defaults written) and exit 0; --once stops the same way as soon as
// the launch has settled.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/global_variables.h"
#include "feed_tour.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/error.h"
#include "platform/base/property_list.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/ui/application.h"
#include "platform/ui/view_dump.h"
#include "platform/ui/web_view.h"
#include "settings_catalog.h"
#include "tessivane_app_delegate.h"
#include "web_app_tour.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tessivane --bundle DIR [--home DIR] [--once [--dump [--story N]]] "
    "[--set KEY=VALUE]... [--settings FILE]\n"
    "\n"
    "Runs the app described by the bundle folder DIR (global.plist, Info.plist and the\n"
    "app's resources).\n"
    "\n"
    "  --bundle DIR      the app bundle folder\n"
    "  --home DIR        the app's home (Documents, Library, tmp); default\n"
    "                    $XDG_DATA_HOME/tessivane or ~/.local/share/tessivane\n"
    "  --once            stop once the launch has settled\n"
    "  --dump            with --once: show every feed list in turn (it refreshes, merges and\n"
    "                    archives its feed), print its visible rows and the archives, then\n"
    "                    every web app's page text, then the window's screens\n"
    "  --story N         with --dump: open story N (from 1) of the first feed list, print\n"
    "                    its page's HTML title, open its link in the in-app browser and\n"
    "                    print the browser's address\n"
    "  --set KEY=VALUE   a machine setting, e.g. reachability=none, location=54.3,-2.7\n"
    "  --settings FILE   machine settings from a property list dictionary\n"
    "  --help            this text\n";

// Machine settings are a handful of keys.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

struct Options {
  std::filesystem::path bundle;
  std::optional<std::filesystem::path> home;
  bool once = false;
  bool dump = false;
  std::optional<int> story;  // from 0
  std::vector<std::pair<std::string, std::string>> settings;
  std::optional<std::filesystem::path> settingsFile;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "tessivane: %s\n\n%.*s", message.c_str(), static_cast<int>(kUsage.size()),
               kUsage.data());
  return 2;
}

// Parses the command line; an exit code when the process should stop at once.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool haveBundle = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--dump") {
      options.dump = true;
    } else if (arg == "--story") {
      auto value = next();
      int n = 0;
      if (value) {
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
        if (ec != std::errc() || end != value->data() + value->size()) n = 0;
      }
      if (n < 1) return usageError("--story takes a story number from 1");
      options.story = n - 1;
    } else if (arg == "--bundle" || arg == "--home" || arg == "--set" || arg == "--settings") {
      auto value = next();
      if (!value) return usageError(std::string(arg) + " needs a value");
      if (arg == "--bundle") {
        options.bundle = *value;
        haveBundle = true;
      } else if (arg == "--home") {
        options.home = std::filesystem::path(*value);
      } else if (arg == "--settings") {
        options.settingsFile = std::filesystem::path(*value);
      } else {
        auto eq = value->find('=');
        if (eq == std::string_view::npos || eq == 0)
          return usageError("--set takes KEY=VALUE, not \"" + std::string(*value) + "\"");
        options.settings.emplace_back(value->substr(0, eq), value->substr(eq + 1));
      }
    } else {
      return usageError("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  if (!haveBundle) return usageError("--bundle is required");
  return std::nullopt;
}

// Checks that the bundle is a folder we can read.
std::optional<std::string> bundleProblem(const std::filesystem::path& bundle) {
  std::error_code ec;
  if (!std::filesystem::exists(bundle, ec))
    return "the bundle folder " + bundle.string() + " does not exist";
  if (!std::filesystem::is_directory(bundle, ec))
    return "the bundle " + bundle.string() + " is not a folder";
  if (::access(bundle.c_str(), R_OK | X_OK) != 0)
    return "the bundle folder " + bundle.string() + " cannot be read";
  return std::nullopt;
}

// Termination signals wake the main run loop through this eventfd. Libraries start
// threads of their own before main runs (the web engine's memory scavenger does, from an
// ELF constructor), and the kernel may hand a process-wide signal to any thread that does
// not block it; so the handler runs on whichever thread receives it, does only what is
// safe there (one write), and the termination path itself runs on the main loop.
int gTerminationEventFd = -1;

// Writes `text` whole to standard output: a NUL in what a page or a feed holds must not
// end the report there.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

extern "C" void onTerminationSignal(int) {
  const int savedErrno = errno;
  const std::uint64_t one = 1;
  // A full counter still wakes the loop; nothing else can go wrong worth handling here.
  [[maybe_unused]] ssize_t written = ::write(gTerminationEventFd, &one, sizeof one);
  errno = savedErrno;
}

// Routes SIGINT and SIGTERM to gTerminationEventFd; false (with errno) when it cannot.
bool catchTerminationSignals() {
  gTerminationEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (gTerminationEventFd < 0) return false;
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
    sigaddset(&signals, signal);
  }
  // Whatever mask the process was started with, this thread (and the threads it starts)
  // take the signals.
  return pthread_sigmask(SIG_UNBLOCK, &signals, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that no thread of ours starts before the handler is in place, or
  // with the right to real-time priority (each thread keeps its own).
  platform::Thread::dropRealTimePriorityRight();
  if (!catchTerminationSignals()) {
    std::perror("tessivane: cannot catch the termination signals");
    return 1;
  }

  Options options;
  if (auto code = parse(argc, argv, options)) return *code;
  if (auto problem = bundleProblem(options.bundle)) {
    std::fprintf(stderr, "tessivane: %s\n", problem->c_str());
    return 1;
  }

  platform::Dictionary given;
  if (options.settingsFile) {
    platform::Error error;
    auto list = platform::PropertyList::fromFile(*options.settingsFile, nullptr, &error,
                                                 kMaxSettingsFileBytes);
    if (!list || !list->isDictionary()) {
      std::fprintf(stderr, "tessivane: cannot read the settings %s: %s\n",
                   options.settingsFile->c_str(),
                   list ? "not a dictionary" : error.localizedDescription().c_str());
      return 1;
    }
    given = *list->asDictionary();
  }
  for (auto& [key, value] : options.settings) given.insert_or_assign(key, platform::Value(value));
  // A setting that nothing reads, or a value its reader would pass over, would change
  // nothing without a word: the start refuses it instead.
  if (auto refusal = platform::refusedSetting(app::declaredSettings(), given)) {
    std::fprintf(stderr, "tessivane: %s\n", refusal->c_str());
    return 2;
  }
  platform::Settings::shared().merge(given);

  platform::RunLoop::setMainThread();
  platform::RunLoop& loop = platform::RunLoop::main();

  platform::Error homeError;
  if (!platform::AppHome::setRoot(options.home ? *options.home : platform::AppHome::defaultRoot(),
                                  &homeError)) {
    std::fprintf(stderr, "tessivane: cannot prepare the app home: %s\n",
                 homeError.localizedDescription().c_str());
    return 1;
  }
  // One home, one running app: a second one would send what the first is sending and
  // write the same stores.
  if (!platform::AppHome::holdHome(&homeError)) {
    std::fprintf(stderr, "tessivane: %s\n", homeError.localizedDescription().c_str());
    return 1;
  }
  // Holding the home, no write is under way in it: what a write cut short by a kill left
  // behind can go. (Documents' own files are the web apps'; only the stores' are looked at.)
  (void)platform::removeInterruptedWrites(platform::AppHome::library(), platform::Depth::Recursive);
  for (const char* store : {"feed_archives", "archived_objects"})
    (void)platform::removeInterruptedWrites(platform::AppHome::documents() / store,
                                            platform::Depth::ThisFolder);
  platform::Bundle::setMain(options.bundle);

  int status = 0;
  {
    app::tessivaneAppDelegate::initialize();
    app::tessivaneAppDelegate delegate;
    platform::Application& application = platform::Application::sharedApplication();
    application.setDelegate(&delegate);
    // The caches that listen for memory warnings hear the machine's memory pressure.
    (void)application.watchMemoryPressure();

    // Signals arrive on the main run loop as ordinary events, so termination runs where
    // the rest of the app runs.
    bool terminate = false;
    platform::FdWatch signalWatch =
        loop.watchFd(gTerminationEventFd, platform::FdEvents::Readable, [&](platform::FdEvents) {
          std::uint64_t count = 0;
          if (::read(gTerminationEventFd, &count, sizeof count) == sizeof count) terminate = true;
        });

    try {
      application.finishLaunching();
      // Once the launch has settled, the web engine starts ahead of the first page, which
      // a person's tap or a screen's deadline would otherwise wait on (a good part of a
      // second, seconds on a busy machine). A run that ends at the settled launch shows no
      // page and starts nothing.
      const auto settled = [&] { return terminate || delegate.launchSettled(); };
      if (options.once) {
        if (!loop.runUntil(settled, std::chrono::seconds(30))) {
          std::fprintf(stderr, "tessivane: the launch did not settle within 30 seconds\n");
          status = 1;
        } else if (options.dump && !terminate) {
          platform::WebView::startEngineAhead();
        }
      } else {
        constexpr auto kForever = std::chrono::hours(24 * 365 * 100);
        if (loop.runUntil(settled, kForever) && !terminate) platform::WebView::startEngineAhead();
        (void)loop.runUntil([&] { return terminate; }, kForever);
      }
      if (status == 0) {
        std::printf("tessivane: launched \"%s\"; road: %.*s; tabs built: %s\n",
                    platform::Bundle::main()
                        .objectForInfoDictionaryKey("CFBundleName")
                        .stringValue()
                        .c_str(),
                    static_cast<int>(app::toString(delegate.launchRoad()).size()),
                    app::toString(delegate.launchRoad()).data(),
                    delegate.tabsBuilt() ? "yes" : "no");
        if (options.dump) {
          // Every feed list appears and refreshes in turn; then the report and the window.
          // A list waits for its ad too, whose page may be the app's first: the wait also
          // covers the web engine's start, many seconds on a busy machine.
          if (delegate.tabsBuilt() && delegate.tabBarController()) {
            auto tour = app::tourFeedTabs(*delegate.tabBarController(), std::chrono::seconds(45),
                                          [&] { return terminate; });
            print(app::formatFeedTour(tour, platform::AppHome::root()));
            // The first list's ad, once its network has answered (each network answers
            // in its own time: a banner may come after the lists have come to rest).
            auto adSlot = app::tourAdSlot(*delegate.tabBarController(), std::chrono::seconds(15),
                                          [&] { return terminate; });
            print(app::formatAdSlotTour(adSlot));
            auto webApps = app::tourWebAppTabs(*delegate.tabBarController(),
                                               std::chrono::seconds(10), [&] { return terminate; });
            print(app::formatWebAppTour(webApps));
            if (options.story && !terminate) {
              // The story's page may be the app's first too.
              auto story = app::tourStory(*delegate.tabBarController(), *options.story,
                                          std::chrono::seconds(45), [&] { return terminate; });
              print(app::formatStoryTour(story));
            }
          }
          print(platform::dumpWindow(delegate.window()));
        }
      }
    } catch (const platform::Exception& e) {
      // A configuration that makes the app unusable stops it with its message.
      std::fprintf(stderr, "tessivane: %s\n", e.reason().c_str());
      status = 1;
    }
    // What was printed is out before anything is torn down.
    std::fflush(stdout);
    application.terminate();
    platform::WebView::endEngine();
    application.stopWatchingMemoryPressure();
    application.setDelegate(nullptr);
  }
  return status;
}
