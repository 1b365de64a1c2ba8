#include "platform/base/safe_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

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

// Where `realFolder / rel` lands when no component of `rel` is a symlink, found with one
// lstat per component: `realFolder` is already resolved, so resolving adds nothing but the
// components themselves; the first one that does not exist ends the walk, and the rest is
// taken as written. Nothing when a component is a symlink (or cannot be looked at): the
// caller then follows the links.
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

// Where opening or creating `realFolder / rel` lands: each symlink met is followed, a
// dangling one too, since creating a file through it makes the file at its target. The
// first component that does not exist ends the walk, and the rest is taken as written.
// Nothing when links nest too deep (or loop) or a component cannot be looked at.
// REQUIRES: realFolder = weakly_canonical(folder).
std::optional<std::filesystem::path> resolveFollowingLinks(
    const std::filesystem::path& realFolder, const std::filesystem::path& rel) {
  constexpr int kMaxLinks = 40;  // as many as the kernel follows before ELOOP
  std::filesystem::path resolved = realFolder;
  // Components still to walk, the next one last.
  std::vector<std::filesystem::path> pending(rel.begin(), rel.end());
  std::reverse(pending.begin(), pending.end());
  int links = 0;
  while (!pending.empty()) {
    std::filesystem::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    // `resolved` holds no symlink, so its parent is the real one.
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    std::filesystem::path next = resolved / part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      resolved = std::move(next);
      while (!pending.empty()) {
        resolved /= pending.back();
        pending.pop_back();
      }
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (target.is_absolute()) resolved = target.root_path();
    // The target's components are walked before the rest, in their order.
    const std::filesystem::path targetRel = target.relative_path();
    const std::vector<std::filesystem::path> targetParts(targetRel.begin(), targetRel.end());
    pending.insert(pending.end(), targetParts.rbegin(), targetParts.rend());
  }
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
  // Symlinks inside the folder may point anywhere, dangling ones included; follow them
  // and check that the result still lies inside the (equally resolved) folder.
  std::error_code ec;
  const auto realFolder = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> realCandidate = resolveBelow(realFolder, rel);
  if (!realCandidate) realCandidate = resolveFollowingLinks(realFolder, rel);
  if (!realCandidate) return std::nullopt;
  if (!isWithin(*realCandidate, realFolder) || *realCandidate == realFolder) return std::nullopt;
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
