/*
 * Implements unzip and zip commands on minizip, with output going to a console that tests can swap
 * for a ScopedConsole. A command string is split at blanks, percent-decoded for unzip, and parsed
 * into Options. expand then opens the archive, retrying with ".zip" added, and either lists the
 * entries or extracts them one by one below the target folder. Extraction refuses encrypted
 * entries and entries whose paths leave the target, and caps the entry count and the total
 * expanded bytes. zip creates or extends an archive from the named files. A Printer serializes
 * every line under gConsoleMutex, and overwrite questions read their answers through the same
 * console.
 */
#include "ads/mediora/mediora_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;

// Chunk size for both reading entries and writing files into an archive.
constexpr std::size_t kCopyBufferSize = 16384;
// Archive names are cut to this many characters before ".zip" is added or the name is opened.
constexpr std::size_t kMaxArchiveNameLength = 255;

// ---- The console ----

class StandardConsole : public MedioraZip::Console {
 public:
  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  // -1 stands for "no answer"; askOverwrite then gives up instead of blocking.
  int readAnswerCharacter() override {
    // An app must never wait on a standard input that no person types into.
    if (!::isatty(STDIN_FILENO)) return -1;
    const int c = std::getchar();
    return c == EOF ? -1 : c;
  }
};

// gConsole is set only by a live ScopedConsole; console() falls back to stdout and stdin while it
// is null.
std::mutex gConsoleMutex;
MedioraZip::Console* gConsole = nullptr;  // guarded by gConsoleMutex; null: standard

// Callers must hold gConsoleMutex, as Printer and readAnswer do.
MedioraZip::Console& console() {
  static StandardConsole standard;
  return gConsole ? *gConsole : standard;
}

// One printed line (or part of one), unless the command is quiet.
class Printer {
 public:
  explicit Printer(bool quiet) : quiet_(quiet) {}

  // Formats into a 512-byte stack buffer first and only allocates when the text is longer. For
  // example, a 700-character line makes needed 700, resizes the string to 701 for the terminator,
  // formats again, then drops the terminator.
  __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...) const {
    if (quiet_) return;
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    // The first vsnprintf consumes its va_list, so a copy is used to keep `args` usable for the
    // second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (needed < 0) {
      // On a formatting error the raw format string is printed instead of nothing.
      text = format;
    } else if (static_cast<std::size_t>(needed) < sizeof small) {
      text.assign(small, static_cast<std::size_t>(needed));
    } else {
      text.resize(static_cast<std::size_t>(needed) + 1);
      std::vsnprintf(text.data(), text.size(), format, args);
      text.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    // Output of concurrent printers does not interleave within a line.
    std::lock_guard lock(gConsoleMutex);
    console().print(text);
  }

 private:
  bool quiet_;
};

int readAnswer() {
  std::lock_guard lock(gConsoleMutex);
  return console().readAnswerCharacter();
}

// ---- Handles ----

struct UnzCloser {
  void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Owns a file descriptor, closes it on destruction or reassignment, and can only be moved.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Loops because write() may accept fewer bytes than asked, and retries on EINTR; any other error
// returns false with part of the data written.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Both slash styles end a folder part, so names written on either platform split the same way.
bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Makes every missing folder of `relative` below `root`, level by level (mode 0775).
// False, with a line, when a level cannot be made.
bool makeFolders(const fs::path& root, const fs::path& relative, const Printer& print) {
  fs::path current = root;
  for (const auto& part : relative) {
    // Empty and "." parts add no level.
    if (part.empty() || part == ".") continue;
    current /= part;
    // An already existing level counts as success.
    if (::mkdir(current.c_str(), 0775) == 0 || errno == EEXIST) continue;
    print("couldn't create directory %s\n", current.c_str());
    return false;
  }
  return true;
}

// The entry's stored date as local time (the archive's own convention).
std::time_t entryTime(const tm_unz& date) {
  std::tm local{};
  local.tm_sec = static_cast<int>(date.tm_sec);
  local.tm_min = static_cast<int>(date.tm_min);
  local.tm_hour = static_cast<int>(date.tm_hour);
  local.tm_mday = static_cast<int>(date.tm_mday);
  local.tm_mon = static_cast<int>(date.tm_mon);
  // Years above 1900 are full years and are moved to the tm base; smaller ones are taken as
  // already offset. tm_isdst -1 lets mktime choose daylight saving.
  local.tm_year = static_cast<int>(date.tm_year > 1900 ? date.tm_year - 1900 : date.tm_year);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// State of one extraction run. overwriteAll starts from the caller and turns true after an "A"
// answer; bytesWritten totals the output of all entries for the expansion cap; answerMissing stops
// the run once input has ended.
struct Run {
  unzFile archive;
  fs::path target;
  const MedioraZip::Options& options;
  Printer print;
  bool overwriteAll;
  std::uint64_t bytesWritten = 0;
  bool answerMissing = false;
};

// The current entry's name, whole (names may be longer than a fixed buffer) and its info.
bool currentEntry(unzFile archive, unz_file_info64& info, std::string& name) {
  // The first call only learns the name length, and the second fills a string of exactly that
  // length, so long names are never cut.
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  name.assign(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK)
    return false;
  return true;
}

// Asks the overwrite question; true to write. Sets answerMissing when the input ended.
bool askOverwrite(Run& run, const std::string& name) {
  // Any answer other than y, n or an uppercase A asks again; a lowercase "a" is not accepted.
  while (true) {
    run.print("The file %s exists. Overwrite ? [y]es, [n]o, [A]ll: ", name.c_str());
    int c;
    do {
      c = readAnswer();
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    if (c < 0) {
      run.answerMissing = true;
      return false;
    }
    if (c == 'y' || c == 'Y') return true;
    if (c == 'n' || c == 'N') return false;
    if (c == 'A') {
      run.overwriteAll = true;
      return true;
    }
  }
}

// Copies the open entry into `fd`; 0 or the entry's error.
int copyEntry(Run& run, int fd) {
  // A failed allocation reports an error instead of throwing.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) {
    run.print("Error allocating memory\n");
    return UNZ_INTERNALERROR;
  }
  while (true) {
    const int read = unzReadCurrentFile(run.archive, buffer.get(), kCopyBufferSize);
    if (read < 0) {
      run.print("error %d with zipfile in unzReadCurrentFile\n", read);
      return read;
    }
    if (read == 0) return UNZ_OK;
    run.bytesWritten += static_cast<std::uint64_t>(read);
    // The cap counts every entry so far and is checked before the chunk is written, so a chunk
    // that would cross the cap is never written.
    if (run.bytesWritten > MedioraZip::kMaxExpandedBytes) {
      run.print("error: the archive expands to more than %llu bytes\n",
                static_cast<unsigned long long>(MedioraZip::kMaxExpandedBytes));
      return MedioraZip::kLimitExceeded;
    }
    if (!writeAll(fd, buffer.get(), static_cast<std::size_t>(read))) {
      run.print("error in writing extracted file\n");
      return MedioraZip::kWriteFailed;
    }
  }
}

// Extracts the current entry; 0 or the failure that stops the run.
int extractCurrentEntry(Run& run) {
  unz_file_info64 info{};
  std::string name;
  if (!currentEntry(run.archive, info, name)) {
    run.print("error %d with zipfile in unzGetCurrentFileInfo\n", UNZ_BADZIPFILE);
    return UNZ_BADZIPFILE;
  }
  // Scans back to the last separator: "a/b/c.txt" gives "c.txt", and "a/b/" gives "", which marks
  // a folder entry.
  std::size_t slash = name.size();
  while (slash > 0 && !isSeparator(name[slash - 1])) --slash;
  const std::string fileName = name.substr(slash);

  // A folder entry.
  if (fileName.empty()) {
    // With junked paths, folders are never made.
    if (run.options.junkPaths) return UNZ_OK;
    const auto folder = platform::archiveEntryPath(run.target, name);
    if (!folder) {
      run.print("refusing entry %s: it leads outside the target folder\n", name.c_str());
      return MedioraZip::kEntryRefused;
    }
    run.print("creating directory: %s\n", name.c_str());
    (void)makeFolders(run.target, folder->lexically_relative(run.target), run.print);
    return UNZ_OK;
  }

  // With junked paths, "a/b/c.txt" is written as target/c.txt.
  const std::string& outputName = run.options.junkPaths ? fileName : name;
  const auto output = platform::archiveEntryPath(run.target, outputName);
  if (!output) {
    run.print("refusing entry %s: it leads outside the target folder\n", name.c_str());
    return MedioraZip::kEntryRefused;
  }

  // Debian's minizip is built without decryption (and answers any password with an
  // error, even for entries that are not encrypted), so encrypted entries are refused
  // here and a password is never handed on.
  if (info.flag & 1) {
    run.print("error: %s is encrypted, and encrypted entries cannot be read\n", name.c_str());
    return UNZ_PARAMERROR;
  }
  int err = unzOpenCurrentFile(run.archive);
  if (err != UNZ_OK) {
    run.print("error %d with zipfile in unzOpenCurrentFilePassword\n", err);
    return err;
  }

  struct stat existing {};
  bool write = true;
  // lstat sees an existing symlink itself, so one at the output path also triggers the question.
  if (!run.options.overwrite && !run.overwriteAll && ::lstat(output->c_str(), &existing) == 0)
    write = askOverwrite(run, outputName);

  if (write) {
    // O_NOFOLLOW makes the open fail on a symlink at the output path instead of writing through
    // it.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::open(output->c_str(), flags, 0666));
    // ENOENT means a parent folder is missing; the folders are made and the open tried once more.
    if (!fd && errno == ENOENT && !run.options.junkPaths) {
      if (makeFolders(run.target, output->parent_path().lexically_relative(run.target), run.print))
        fd = Fd(::open(output->c_str(), flags, 0666));
    }
    if (!fd) {
      run.print("error opening %s\n", outputName.c_str());
      err = MedioraZip::kWriteFailed;
    } else {
      run.print(" extracting: %s\n", outputName.c_str());
      err = copyEntry(run, fd.get());
      if (err == UNZ_OK) {
        // Output files take the entry's stored modification time for both access and modification.
        const std::time_t when = entryTime(info.tmu_date);
        const timespec times[2] = {{when, 0}, {when, 0}};
        ::futimens(fd.get(), times);
      } else if (err == MedioraZip::kLimitExceeded) {
        // What was written of an entry past the cap goes.
        ::unlink(output->c_str());
      }
    }
  } else if (run.answerMissing) {
    unzCloseCurrentFile(run.archive);
    return MedioraZip::kCannotOpenArchive;
  }

  const int closed = unzCloseCurrentFile(run.archive);
  if (closed != UNZ_OK) {
    run.print("error %d with zipfile in unzCloseCurrentFile\n", closed);
    // A close error is returned only when no earlier error happened, so the first failure is kept.
    if (err == UNZ_OK) err = closed;
  }
  return err;
}

// Prints a header and one line per entry; when global info or the first entry cannot be read, only
// the header is printed.
void listEntries(unzFile archive, const Printer& print) {
  print(" Length  Method   Size  Ratio   Date    Time   CRC-32     Name\n");
  print(" ------  ------   ----  -----   ----    ----   ------     ----\n");
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) return;
  if (global.number_entry == 0) return;
  if (unzGoToFirstFile(archive) != UNZ_OK) return;
  do {
    unz_file_info64 info{};
    std::string name;
    if (!currentEntry(archive, info, name)) {
      print("error %d with zipfile in unzGetCurrentFileInfo\n", UNZ_BADZIPFILE);
      return;
    }
    const unsigned long uncompressed = static_cast<unsigned long>(info.uncompressed_size);
    const unsigned long compressed = static_cast<unsigned long>(info.compressed_size);
    // Compressed size as a percentage of the expanded size, e.g. 300 of 1000 bytes gives 30; an
    // empty entry gives 0.
    const unsigned long ratio = uncompressed > 0 ? compressed * 100 / uncompressed : 0;
    const char* method = "Unkn. ";
    if (info.compression_method == 0) {
      method = "Stored";
    } else if (info.compression_method == Z_DEFLATED) {
      // Bits 1–2 of the flag hold the deflate option: 0 normal, 1 maximum, other values fast or
      // super fast.
      const unsigned long level = (info.flag & 0x6) / 2;
      method = level == 0 ? "Defl:N" : level == 1 ? "Defl:X" : "Defl:F";
    }
    // Month is stored from 0, so it is printed plus one; the year prints as two digits; '*'
    // follows the method for encrypted entries.
    print("%7lu  %6s%c%7lu %3lu%%  %2.2lu-%2.2lu-%2.2lu  %2.2lu:%2.2lu  %8.8lx   %s\n",
          uncompressed, method, (info.flag & 1) ? '*' : ' ', compressed, ratio,
          static_cast<unsigned long>(info.tmu_date.tm_mon) + 1,
          static_cast<unsigned long>(info.tmu_date.tm_mday),
          static_cast<unsigned long>(info.tmu_date.tm_year % 100),
          static_cast<unsigned long>(info.tmu_date.tm_hour),
          static_cast<unsigned long>(info.tmu_date.tm_min), static_cast<unsigned long>(info.crc),
          name.c_str());
  } while (unzGoToNextFile(archive) == UNZ_OK);
}

// Splits at each single blank with no quoting: "a  b" gives "a", "", "b", and an empty command
// gives one empty piece.
std::vector<std::string> splitAtBlanks(std::string_view command) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = command.find(' ', start);
    pieces.emplace_back(command.substr(start, blank - start));
    if (blank == std::string_view::npos) return pieces;
    start = blank + 1;
  }
}

// One round of percent-decoding; a piece that does not decode stays as it is.
std::string percentDecoded(const std::string& piece) {
  // Undecodable escapes keep the piece unchanged instead of failing.
  return platform::replacingPercentEscapes(piece).value_or(piece);
}

// Any piece starting with '-' is an option, including a lone "-".
bool isOption(const std::string& argument) {
  return !argument.empty() && argument[0] == '-';
}

}  // namespace

// ---- The console ----

MedioraZip::ScopedConsole::ScopedConsole(std::string answers) : answers_(std::move(answers)) {
  // Only one ScopedConsole can be active; the destructor resets to the standard console, even when
  // another one was installed since.
  std::lock_guard lock(gConsoleMutex);
  gConsole = this;
}

MedioraZip::ScopedConsole::~ScopedConsole() {
  std::lock_guard lock(gConsoleMutex);
  gConsole = nullptr;
}

void MedioraZip::ScopedConsole::print(std::string_view text) {
  // Reached only through console(), whose callers already hold the lock.
  output_ += text;  // under gConsoleMutex
}

int MedioraZip::ScopedConsole::readAnswerCharacter() {
  // Hands out the scripted answers in order, then -1 once they run out.
  if (next_ >= answers_.size()) return -1;
  return static_cast<unsigned char>(answers_[next_++]);
}

std::string MedioraZip::ScopedConsole::output() const {
  std::lock_guard lock(gConsoleMutex);
  return output_;
}

// ---- Expansion ----

int MedioraZip::expand(const fs::path& archive, const std::optional<fs::path>& targetFolder,
                       const Options& options) {
  const Printer print(options.quiet);
  std::string opened = archive.string();
  UnzHandle file(unzOpen64(opened.c_str()));
  if (!file) {
    // When the name as given fails, retries with the name cut to 255 characters and ".zip"
    // appended.
    opened = opened.substr(0, kMaxArchiveNameLength) + ".zip";
    file.reset(unzOpen64(opened.c_str()));
  }
  if (!file) {
    print("Cannot open %s or %s.zip\n", archive.c_str(), archive.c_str());
    return kCannotOpenArchive;
  }
  print("%s opened\n", opened.c_str());
  const unzFile uf = static_cast<unzFile>(file.get());

  if (options.listOnly) {
    listEntries(uf, print);
    return kOK;
  }

  // With no target folder, files go into the current directory.
  const fs::path target = targetFolder ? *targetFolder : fs::path(".");
  struct stat folder {};
  if (::stat(target.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    print("Error changing into %s, aborting\n", target.c_str());
    return kTargetUnusable;
  }

  // overwriteAll starts false; only an "A" answer sets it during the run.
  Run run{uf, target, options, print, false};
  // A named entry is extracted alone.
  if (options.entry) {
    if (unzLocateFile(uf, options.entry->c_str(), 0) != UNZ_OK) {
      print("file %s not found in the zipfile\n", options.entry->c_str());
      return kEntryNotFound;
    }
    return extractCurrentEntry(run);
  }

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(uf, &global) != UNZ_OK) {
    print("error %d with zipfile in unzGetGlobalInfo\n", UNZ_BADZIPFILE);
    return UNZ_BADZIPFILE;
  }
  // Too many entries stops the run before anything is written.
  if (global.number_entry > kMaxEntries) {
    print("error: the archive holds more than %llu entries\n",
          static_cast<unsigned long long>(kMaxEntries));
    return kLimitExceeded;
  }
  for (std::uint64_t i = 0; i < global.number_entry; ++i) {
    if (const int err = extractCurrentEntry(run); err != UNZ_OK) return err;
    // Moves to the next entry only when one remains, so the last entry never produces a spurious
    // end-of-list error.
    if (i + 1 < global.number_entry) {
      if (const int err = unzGoToNextFile(uf); err != UNZ_OK) {
        print("error %d with zipfile in unzGoToNextFile\n", err);
        return err;
      }
    }
  }
  return kOK;
}

int MedioraZip::unzip(std::string_view command) {
  std::vector<std::string> arguments = splitAtBlanks(command);
  // Decodes twice, so "%2520" becomes "%20" and then a blank; this is how a blank reaches a file
  // name through splitAtBlanks.
  for (auto& argument : arguments) argument = percentDecoded(percentDecoded(argument));
  return unzipArguments(arguments);
}

// Every argument counts, including the first, and with none the usage is printed and kOK returned.
int MedioraZip::unzipArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    const Printer print(false);
    print(
        "Usage : miniunz [-e] [-x] [-v] [-l] [-o] [-p password] file.zip [file_to_extr.] "
        "[-d extractdir]\n\n"
        "  -e  write every file into the target folder, without its folders\n"
        "  -x  write files with their folders (the default)\n"
        "  -v  list the entries (as -l)\n"
        "  -l  list the entries\n"
        "  -o  replace existing files without asking\n"
        "  -p  a password (encrypted entries cannot be read here)\n"
        "  -d  the folder to write into\n"
        "  -q  print nothing\n");
    return kOK;
  }
  Options options;
  std::optional<std::string> archive;
  std::optional<std::string> target;
  bool targetGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isOption(argument)) {
      // Letters combine, so "-qo" sets quiet and overwrite.
      for (std::size_t k = 1; k < argument.size(); ++k) {
        switch (argument[k]) {
          case 'q':
          case 'Q':
            options.quiet = true;
            break;
          case 'l':
          case 'L':
          case 'v':
          case 'V':
            options.listOnly = true;
            break;
          case 'e':
          case 'E':
            options.junkPaths = true;
            break;
          case 'o':
          case 'O':
            options.overwrite = true;
            break;
          case 'd':
          case 'D':
            targetGiven = true;
            // The value after -d becomes the target, but i is not advanced, so the loop still sees
            // that value as a plain argument.
            if (i + 1 < arguments.size()) target = arguments[i + 1];
            break;
          case 'p':
          case 'P':
            // The password is stored and its argument skipped; extraction still refuses encrypted
            // entries.
            if (i + 1 < arguments.size()) options.password = arguments[++i];
            break;
          default:
            break;  // "x" and the rest do nothing
        }
      }
    } else if (!archive) {
      archive = argument;
    } else if (!options.entry && !targetGiven) {
      options.entry = argument;
    }
  }
  if (!archive) {
    Printer(options.quiet)("Cannot open (null) or (null).zip\n");
    return kCannotOpenArchive;
  }
  return expand(*archive, target ? std::optional<fs::path>(*target) : std::nullopt, options);
}

// ---- The zip-creating command ----

int MedioraZip::zip(std::string_view command) {
  const std::vector<std::string> arguments = splitAtBlanks(command);
  bool overwrite = false;
  bool append = false;
  bool quiet = false;
  int level = Z_DEFAULT_COMPRESSION;
  bool password = false;
  std::optional<std::size_t> archiveIndex;
  // Starts at 1, so the first piece of the command is not an argument.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isOption(argument)) {
      for (std::size_t k = 1; k < argument.size(); ++k) {
        const char c = argument[k];
        if (c == 'o' || c == 'O') overwrite = true;
        if (c == 'a' || c == 'A') append = true;
        if (c == 'q' || c == 'Q') quiet = true;
        // A digit sets the compression level; "-0" stores without compressing.
        if (c >= '0' && c <= '9') level = c - '0';
        // -p consumes the next argument; any password stops the command below.
        if ((c == 'p' || c == 'P') && i + 1 < arguments.size()) {
          password = true;
          ++i;
        }
      }
    } else if (!archiveIndex) {
      archiveIndex = i;
    }
  }
  const Printer print(quiet);
  if (password) {
    // Debian's minizip writes encrypted entries that no other reader opens (and reads
    // none), so none are written.
    print("error: encrypted entries cannot be written\n");
    return kCannotOpenArchive;
  }
  if (!archiveIndex) {
    print(
        "Usage : minizip [-o] [-a] [-0 to -9] [-p password] file.zip [files_to_add]\n\n"
        "  -o  make the archive anew\n"
        "  -a  add to the archive when it exists\n"
        "  -0  store the files without compressing them\n"
        "  -1  compress faster ... -9  compress better\n"
        "  -p  a password (encrypted entries cannot be written here)\n"
        "  -q  print nothing\n");
    return kOK;
  }
  // "notes" becomes "notes.zip"; a name with any dot is kept unchanged.
  std::string name = arguments[*archiveIndex].substr(0, kMaxArchiveNameLength);
  if (name.find('.') == std::string::npos) name += ".zip";

  struct stat existing {};
  const bool exists = ::stat(name.c_str(), &existing) == 0;
  // An existing archive is only touched when -o or -a is given.
  if (exists && !overwrite && !append) {
    print("The file %s exists: give -o to make it anew or -a to add to it\n", name.c_str());
    return kCannotOpenArchive;
  }
  struct ZipCloser {
    void operator()(void* file) const { zipClose(static_cast<zipFile>(file), nullptr); }
  };
  // -o wins over -a: the archive is created anew unless it exists, -a was given and -o was not.
  std::unique_ptr<void, ZipCloser> file(zipOpen64(name.c_str(), exists && append && !overwrite
                                                                    ? APPEND_STATUS_ADDINZIP
                                                                    : APPEND_STATUS_CREATE));
  if (!file) {
    print("error opening %s\n", name.c_str());
    return kCannotOpenArchive;
  }
  print("creating %s\n", name.c_str());
  const zipFile zf = static_cast<zipFile>(file.get());

  int result = kOK;
  std::vector<char> buffer(kCopyBufferSize);
  for (std::size_t i = *archiveIndex + 1; i < arguments.size() && result == kOK; ++i) {
    const std::string& path = arguments[i];
    // Two-character pieces starting with '-' or '/' are skipped, so options after the archive name
    // are not added as files.
    const bool optionLike = path.size() == 2 && (path[0] == '-' || path[0] == '/');
    if (optionLike || path.empty()) continue;

    zip_fileinfo info{};
    struct stat st {};
    // Without a readable stat, the entry keeps a zeroed date and size.
    if (::stat(path.c_str(), &st) == 0) {
      std::tm local{};
      localtime_r(&st.st_mtime, &local);
      info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                       static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                       static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // Sizes of 4 GiB minus one or more need zip64 records.
    const int zip64 = st.st_size >= 0xffffffffLL ? 1 : 0;
    if (zipOpenNewFileInZip3_64(zf, path.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                level != 0 ? Z_DEFLATED : 0, level, 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, zip64) != ZIP_OK) {
      print("error in opening %s in zipfile\n", path.c_str());
      result = ZIP_ERRNO;
    } else {
      // An unreadable file still opens and closes its entry in the archive, but the command result
      // becomes ZIP_ERRNO and no later files are added.
      if (!in) {
        print("error in opening %s for reading\n", path.c_str());
        result = ZIP_ERRNO;
      }
      std::size_t n;
      while (in && result == kOK && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        if (zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) < 0) {
          print("error in writing %s in the zipfile\n", path.c_str());
          result = ZIP_ERRNO;
        }
      }
      if (in && std::ferror(in)) {
        print("error in reading %s\n", path.c_str());
        result = ZIP_ERRNO;
      }
      if (zipCloseFileInZip(zf) != ZIP_OK && result == kOK) {
        print("error in closing %s in the zipfile\n", path.c_str());
        result = ZIP_ERRNO;
      }
    }
    if (in) std::fclose(in);
  }
  // Closed explicitly, released from the guard so its result can be checked and it is not closed
  // twice.
  if (zipClose(static_cast<zipFile>(file.release()), nullptr) != ZIP_OK) {
    print("error in closing %s\n", name.c_str());
    if (result == kOK) result = ZIP_ERRNO;
  }
  return result;
}

}  // namespace ads::mediora
