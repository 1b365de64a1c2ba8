// A benchmark's own app home: a fresh temporary folder "<tmp>/<name>.XXXXXX" whose "home"
// below it becomes the app's home, with fresh user defaults. The folder and everything in
// it go when this does, so declare it before whatever writes there.
//
// Header-only; used from the benchmark's main thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/user_defaults.h"

namespace benchsupport {

class ScopedBenchHome {
 public:
  explicit ScopedBenchHome(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    root_ = pattern;
    if (!platform::AppHome::setRoot(root_ / "home")) return;
    platform::UserDefaults::resetStandardForTesting();
    ok_ = true;
  }
  ~ScopedBenchHome() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  ScopedBenchHome(const ScopedBenchHome&) = delete;
  ScopedBenchHome& operator=(const ScopedBenchHome&) = delete;

  // Whether the folder was made and chosen as the home.
  bool ok() const { return ok_; }
  // The temporary folder (the home is its "home").
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  bool ok_ = false;
};

}  // namespace benchsupport
