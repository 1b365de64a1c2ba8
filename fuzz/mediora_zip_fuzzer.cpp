// Expands arbitrary bytes as a Mediora ad bundle into a fresh folder and checks what the
// expansion promises: whatever the archive holds, nothing is written outside the target
// folder, and no more than the byte cap inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ads/mediora/mediora_zip.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const fs::path& workFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "mediora_zip_fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& work = workFolder();
  const fs::path archive = work / "bundle.zip";
  const fs::path target = work / "target";
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directories(target);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  ads::mediora::MedioraZip::Options options;
  options.quiet = true;
  options.overwrite = true;
  (void)ads::mediora::MedioraZip::expand(archive, target, options);

  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(work))
    check(entry.path() == archive || entry.path() == target);
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    check(!entry.is_symlink());
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  check(bytes <= ads::mediora::MedioraZip::kMaxExpandedBytes);
  return 0;
}
