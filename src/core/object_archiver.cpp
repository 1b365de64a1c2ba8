#include "core/object_archiver.h"

#include <system_error>
#include <utility>

#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/stored_file.h"
#include "platform/base/thread.h"

namespace core {

namespace {

// How the log names an archived object.
constexpr std::string_view kObjectWhat = "the archived object";

}  // namespace

std::filesystem::path ObjectArchiver::archivePath(std::string_view name) {
  return platform::AppHome::documents() / "archived_objects" / codec::MD5::hash(name);
}

ObjectArchiver::ObjectArchiver(platform::Value object, std::string_view name)
    : object_(std::move(object)) {
  std::filesystem::path path = archivePath(name);
  platform::log(std::string(name) + " archiving object to path: " + path.string());
  // The thread keeps its own (shared, immutable) copy of the object and the path.
  platform::Thread::detach([object = object_, path = std::move(path)] {
    (void)startBackgroundArchiveWrite(object, path);
  });
}

bool ObjectArchiver::startBackgroundArchiveWrite(const platform::Value& object,
                                                 const std::filesystem::path& path) {
  // A folder or a link in the object's place would fail this write and every later one; a
  // link in the place of a folder on the way would take it out of the home.
  if (platform::clearPlaceOfStoredFile(path, kObjectWhat) == platform::StoredFilePlace::Blocked) {
    platform::log("Write Object Failed.");
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  platform::Error error;
  if (!platform::KeyedArchiver::archiveRootObject(object, path, &error)) {
    platform::log("Write Object Failed.");
    platform::log(error.localizedDescription());
    return false;
  }
  return true;
}

std::optional<platform::Value> ObjectUnarchiver::getObjectWithName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path path = ObjectArchiver::archivePath(name);
  // Only a file of ours is read: no link is followed to whatever it names, neither the
  // object's own place nor a folder's on the way (which goes aside).
  if (!platform::ownFolderPath(path.parent_path(), kObjectWhat, platform::MissingFolders::Leave) ||
      platform::whyNotAStoredFile(path))
    return std::nullopt;
  return platform::KeyedUnarchiver::unarchiveObjectWithFile(path);
}

}  // namespace core
