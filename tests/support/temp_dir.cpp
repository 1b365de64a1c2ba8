/*
 * Scoped test resources: a uniquely named temporary folder removed with its contents on
 * destruction, an environment variable set or unset for a scope and then restored, and a file
 * writer that creates missing parent folders.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessivane-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the buffer, so pattern then holds the created path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

EnvVar::EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is saved, or stays nullopt when the variable was unset, so the destructor
  // restores it either way.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

EnvVar::~EnvVar() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
  // Checks the stream after writing, so an open or write failure throws.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testsupport
