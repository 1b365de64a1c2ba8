/*
 * Stores a Value as a binary property list inside a fixed envelope dictionary and reads it back.
 * Each writer builds the envelope with envelope() and hands it to PropertyList. Each reader parses
 * a plist and passes it to openEnvelope, which returns the root only when the archiver name, the
 * version and the "$top" dictionary all match.
 */
#include "platform/base/keyed_archive.h"

#include <string>

#include "platform/base/property_list.h"

namespace platform {

namespace {

constexpr const char* kArchiverName = "TessivaneKeyedArchiver";
constexpr int kVersion = 1;

Value envelope(const Value& root) {
  return Value(Dictionary{{"$archiver", Value(kArchiverName)},
                          {"$version", Value(kVersion)},
                          {"$top", Value(Dictionary{{"root", root}})}});
}

std::optional<Value> openEnvelope(const std::optional<Value>& plist) {
  if (!plist) return std::nullopt;
  auto archiver = (*plist)["$archiver"].asString();
  if (!archiver || *archiver != kArchiverName) return std::nullopt;
  const Value& version = (*plist)["$version"];
  // The version must be stored as an integer that equals kVersion; any other type or number is
  // refused.
  if (version.type() != Value::Type::Integer || version.integerValue() != kVersion) {
    return std::nullopt;
  }
  const Value& top = (*plist)["$top"];
  // A "$top" entry that is not a dictionary, or that has no "root" key, makes the whole file read
  // as no archive.
  if (!top.isDictionary() || !top.contains("root")) return std::nullopt;
  return top["root"];
}

}  // namespace

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& root, Error* error) {
  return PropertyList::toData(envelope(root), PropertyListFormat::Binary, error);
}

// The cost is measured on the envelope, so the wrapper keys are part of it.
PropertyListCost KeyedArchiver::costOf(const Value& root) {
  return PropertyList::costOf(envelope(root));
}

bool KeyedArchiver::archiveRootObject(const Value& root, const std::filesystem::path& path,
                                      Error* error) {
  return PropertyList::writeToFile(envelope(root), path, PropertyListFormat::Binary, error);
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithData(std::span<const std::uint8_t> bytes) {
  return openEnvelope(PropertyList::fromData(bytes));
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithFile(const std::filesystem::path& path,
                                                              Error* error) {
  auto plist = PropertyList::fromFile(path, nullptr, error);
  auto root = openEnvelope(plist);
  // The error is set here only when the plist was read but its envelope was wrong. When fromFile
  // failed, the error it wrote is left as it is.
  if (plist && !root) {
    fail(error, Error{"NSCocoaErrorDomain",
                      kPropertyListReadCorruptError,
                      {{"NSLocalizedDescription", "not a keyed archive: " + path.string()}}});
  }
  return root;
}

}  // namespace platform
