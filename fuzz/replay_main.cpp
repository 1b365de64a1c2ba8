// Replays a fuzz target's corpus once, as a plain test program: the target's own checks and
// the sanitizers of the build then guard every seed input on each test run, with no fuzzing
// engine needed.
//
//   <target>_replay [CORPUS_FOLDER]
//
// It always feeds the empty input and a few short ones, then every regular file of the
// folder in name order (so a run is reproducible), naming each input before the target
// sees it, so a crash names the input that caused it. A folder that is missing or holds no
// file fails the run: a corpus that silently vanished would otherwise pass.
//
// Whatever the target writes (temporary files, an app home) goes to a scratch folder that
// is removed when the replay passes and kept for a look when it fails.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/test_environment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target: null unless the target defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

int fail(const std::string& message) {
  std::fprintf(stderr, "replay: %s\n", message.c_str());
  return EXIT_FAILURE;
}

// Feeds the input from a buffer of exactly its size, so a read past its end is one past
// a heap block, which the address sanitizer reports.
void replay(const std::string& name, std::string_view input) {
  std::printf("replay: %s (%zu bytes)\n", name.c_str(), input.size());
  std::fflush(stdout);
  auto bytes = std::make_unique<std::uint8_t[]>(input.size());
  std::copy(input.begin(), input.end(), bytes.get());
  (void)LLVMFuzzerTestOneInput(bytes.get(), input.size());
}

bool readFile(const fs::path& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return fail("usage: " + std::string(argv[0]) + " [CORPUS_FOLDER]");
  testsupport::pinTestEnvironment();

  std::vector<fs::path> files;
  if (argc == 2) {
    const fs::path folder = argv[1];
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      return fail("corpus folder " + folder.string() + " is missing");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
      if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    if (ec) return fail("cannot list corpus folder " + folder.string() + ": " + ec.message());
    if (files.empty()) return fail("corpus folder " + folder.string() + " holds no file");
    std::sort(files.begin(), files.end());
  }

  std::string scratch = (fs::temp_directory_path() / "fuzz_replay.XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr)
    return fail("cannot make a scratch folder in " + fs::temp_directory_path().string());
  ::setenv("TMPDIR", scratch.c_str(), 1);
  ::setenv("XDG_DATA_HOME", scratch.c_str(), 1);

  if (LLVMFuzzerInitialize) (void)LLVMFuzzerInitialize(&argc, &argv);

  // Short inputs every parser must take in its stride, corpus or not.
  using namespace std::string_view_literals;
  static constexpr std::string_view kBuiltIn[] = {
      ""sv, "\0"sv, "\xff"sv, "\xff\xfe<\0"sv, "{[<\"a\" 1.5e9>]}\n"sv,
  };
  for (std::size_t i = 0; i < std::size(kBuiltIn); ++i)
    replay("built-in input " + std::to_string(i + 1), kBuiltIn[i]);

  std::string contents;
  for (const fs::path& file : files) {
    if (!readFile(file, &contents)) return fail("cannot read " + file.string());
    replay(file.string(), contents);
  }

  std::printf("replay: %zu inputs passed\n", std::size(kBuiltIn) + files.size());
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return EXIT_SUCCESS;
}
