#include "platform/base/safe_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

// True when `inner` equals `outer` or lies below it (both absolute and normal).
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// What weakly_canonical(realFolder / rel) gives, found with one lstat per component of
// `rel` instead of resolving the whole path again from the root: `realFolder` is already
// resolved, and while no component of `rel` is a symlink, resolving adds nothing but
// the components themselves; the first one that does not exist ends the walk, and the rest
// is taken as written. Nothing when a component is a symlink (or cannot be looked at): the
// caller then resolves the whole path.
// REQUIRES: realFolder = weakly_canonical(folder); rel has no ".." component.
std::optional<std::filesystem::path> resolveBelow(const std::filesystem::path& realFolder,
                                                  const std::filesystem::path& rel) {
  std::filesystem::path resolved = realFolder;
  auto part = rel.begin();
  for (; part != rel.end(); ++part) {
    if (part->empty() || *part == ".") continue;
    std::filesystem::path next = resolved / *part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) break;
      return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) return std::nullopt;
    resolved = std::move(next);
  }
  for (; part != rel.end(); ++part) resolved /= *part;
  return resolved.lexically_normal();
}

}  // namespace

std::optional<std::filesystem::path> childPath(const std::filesystem::path& folder,
                                               std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path rel{std::string(relative)};
  if (rel.is_absolute() || rel.has_root_path()) return std::nullopt;
  bool namesSomething = false;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") namesSomething = true;
  }
  if (!namesSomething) return std::nullopt;

  const std::filesystem::path candidate = (folder / rel).lexically_normal();
  // Symlinks inside the folder may point anywhere; follow what exists and check that the
  // result still lies inside the (equally resolved) folder.
  std::error_code ec;
  const auto realFolder = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  std::filesystem::path realCandidate;
  if (auto below = resolveBelow(realFolder, rel)) {
    realCandidate = std::move(*below);
  } else {
    realCandidate = std::filesystem::weakly_canonical(candidate, ec);
    if (ec) return std::nullopt;
  }
  if (!isWithin(realCandidate, realFolder) || realCandidate == realFolder) return std::nullopt;
  return candidate;
}

std::optional<std::filesystem::path> archiveEntryPath(const std::filesystem::path& folder,
                                                      std::string_view entryName) {
  if (entryName.empty() || entryName[0] == '\\') return std::nullopt;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (entryName.size() >= 2 && isLetter(entryName[0]) && entryName[1] == ':') return std::nullopt;
  std::size_t start = 0;
  while (start <= entryName.size()) {
    std::size_t end = entryName.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entryName.size();
    if (entryName.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return childPath(folder, entryName);
}

std::optional<std::filesystem::path> childFilePath(const std::filesystem::path& folder,
                                                   std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  return childPath(folder, name);
}

}  // namespace platform
