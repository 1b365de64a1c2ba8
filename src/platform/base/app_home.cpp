#include "platform/base/app_home.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/stored_file.h"
#include "platform/base/uuid.h"

namespace platform {

namespace {

struct HomeState {
  std::mutex mutex;
  std::optional<std::filesystem::path> root;
  // The identifier read or made for `root`; cleared when the home changes.
  std::optional<std::string> deviceIdentifier;
  // A copy of `root` under a lock of its own, for chosenRoot(): the stored-file helpers ask
  // for it while `mutex` is held (by deviceIdentifier()).
  std::mutex chosenMutex;
  std::optional<std::filesystem::path> chosen;
  // The home's lock file while this process holds it (see holdHome).
  OpenFile lock;
};

HomeState& state() {
  static HomeState s;
  return s;
}

constexpr const char* kSubfolders[] = {"Documents", "Library", "Library/Caches",
                                       "Library/Preferences", "tmp"};

// How the log names the home's standard folders.
constexpr std::string_view kHomeWhat = "app home";

// Makes the standard folders, each reached without following a link: a link, a file or a
// FIFO in the place of one is moved aside and the folder made afresh.
bool createFolders(const std::filesystem::path& root, Error* error) {
  for (const char* sub : kSubfolders) {
    if (storedFolderPath(root, sub, kHomeWhat)) continue;
    const int err = errno;
    Error e;
    e.domain = "NSCocoaErrorDomain";
    e.code = 512;  // the platform's "file write unknown error"
    e.userInfo["NSFilePath"] = (root / sub).string();
    e.userInfo["NSLocalizedDescription"] =
        "cannot create " + (root / sub).string() + ": " + std::strerror(err);
    log("app home: " + e.userInfo["NSLocalizedDescription"]);
    return fail(error, std::move(e));
  }
  return true;
}

void setChosen(HomeState& s, const std::filesystem::path& root) {
  std::lock_guard lock(s.chosenMutex);
  s.chosen = root;
}

// REQUIRES: s.mutex held.
const std::filesystem::path& currentRoot(HomeState& s) {
  if (!s.root) {
    s.root = AppHome::defaultRoot();
    setChosen(s, *s.root);
    createFolders(*s.root, nullptr);
  }
  return *s.root;
}

}  // namespace

std::filesystem::path AppHome::defaultRoot() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "tessivane";
  }
  std::filesystem::path home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = "/tmp";
  }
  return home / ".local" / "share" / "tessivane";
}

bool AppHome::setRoot(const std::filesystem::path& dir, Error* error) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.root = std::filesystem::absolute(dir);
  s.deviceIdentifier.reset();
  s.lock = OpenFile();
  setChosen(s, *s.root);
  return createFolders(*s.root, error);
}

std::filesystem::path AppHome::root() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return currentRoot(s);
}

bool AppHome::holdHome(Error* error) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.lock) return true;
  const auto file = currentRoot(s) / "Library" / kLockFileName;
  // Reached like every stored file: a link or anything else in its place goes aside.
  (void)clearPlaceOfStoredFile(file, "app home: the lock file");
  Error openError;
  OpenFile held = openRegularFile(file, O_RDWR | O_CREAT, &openError, 0600);
  if (!held) {
    log("app home: cannot open the lock file: " + openError.localizedDescription());
    return fail(error, std::move(openError));
  }
  if (::flock(held.fd(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    Error e;
    e.domain = "NSCocoaErrorDomain";
    e.code = 512;  // the platform's "file write unknown error"
    e.userInfo["NSFilePath"] = currentRoot(s).string();
    e.userInfo["NSLocalizedDescription"] =
        err == EWOULDBLOCK
            ? "another instance of the app is running on the home " + currentRoot(s).string()
            : "cannot lock " + file.string() + ": " + std::strerror(err);
    return fail(error, std::move(e));
  }
  s.lock = std::move(held);
  return true;
}

std::optional<std::filesystem::path> AppHome::chosenRoot() {
  auto& s = state();
  std::lock_guard lock(s.chosenMutex);
  return s.chosen;
}

std::filesystem::path AppHome::documents() {
  return root() / "Documents";
}
std::filesystem::path AppHome::library() {
  return root() / "Library";
}
std::filesystem::path AppHome::caches() {
  return root() / "Library" / "Caches";
}
std::filesystem::path AppHome::preferences() {
  return root() / "Library" / "Preferences";
}
std::filesystem::path AppHome::tmp() {
  return root() / "tmp";
}

std::string AppHome::deviceIdentifier() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.deviceIdentifier) return *s.deviceIdentifier;
  const auto file = currentRoot(s) / "Library" / "device_identifier";
  // A link (wherever it leads), a folder or a FIFO in the file's place, or in the place of
  // the folders on the way, is moved aside: the identifier is this home's own.
  (void)clearPlaceOfStoredFile(file, "app home: the device identifier");
  // An identifier is a line of 36 characters; anything much larger is not one.
  constexpr std::size_t kMaxIdentifierFileBytes = 4096;
  Error readError;
  auto stored = readWholeFile(file, &readError, kMaxIdentifierFileBytes);
  if (!stored && readError.code != kFileNoSuchFileError) {
    log("app home: replacing an unreadable device identifier: " + readError.localizedDescription());
  }
  if (stored) {
    std::string_view text = *stored;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (isUUIDString(text)) {
      s.deviceIdentifier = std::string(text);
      return *s.deviceIdentifier;
    }
    log("app home: replacing an unreadable device identifier");
  }
  auto made = newUUIDString();
  if (!made) {
    // Without randomness there is no identifier worth keeping; give a fixed one for this
    // run and try again next time.
    log("app home: no random bytes for a device identifier");
    return "00000000-0000-4000-8000-000000000000";
  }
  Error error;
  if (!writeFileAtomically(file, *made + "\n", &error, 0600)) {
    log("app home: cannot keep the device identifier: " + error.localizedDescription());
  }
  s.deviceIdentifier = *made;
  return *made;
}

}  // namespace platform
