// MedioraZip: expands the zip bundles that Mediora ads and close-button skins arrive in,
// in process, over minizip.
//
// expand() is the structured call the bundle loaders use: the archive, the target folder
// and the options of an unzip command (quiet, overwrite, junk paths, list only, one entry,
// password). unzip() runs the same from the text of an unzip command, as the client's ad
// server builds it ("<archive> -q -o -d <target> -x __MACOSX/*", paths percent-escaped);
// zip() runs the companion zip-creating command, which nothing in the app calls.
//
// Entry names come from the network. An entry is written only below the target folder:
// a name that is absolute ("/", "\" or a drive letter), has a ".." component (either
// separator) or holds a NUL is refused (platform::archiveEntryPath), as is one that leads
// out through a symbolic link; files are opened without following a link. An archive of
// more than kMaxEntries entries, or whose entries expand to more than kMaxExpandedBytes
// bytes, is refused. A refused or failing entry stops the run, and the result says so.
// The working directory is never changed, so expansions may run on several threads at
// once and nothing else in the process is disturbed.
//
// Printed lines (progress, listings, errors) go to standard output unless the command is
// quiet, through a console that tests replace (ScopedConsole). The overwrite question is
// read from standard input only when it is a terminal; otherwise the command ends with 1.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ads::mediora {

class MedioraZip {
 public:
  struct Options {
    bool quiet = false;                // "q": print nothing
    bool overwrite = false;            // "o": replace existing files without asking
    bool junkPaths = false;            // "e": write every file flat into the target folder
    bool listOnly = false;             // "l" or "v": list the entries, write nothing
    std::optional<std::string> entry;  // extract this entry only
    // "p". Debian's minizip reads no encrypted entries: they fail, password or not.
    std::optional<std::string> password;
  };

  // Results: 0 for success; the failures below, or minizip's code (negative) for an entry
  // that could not be read or written.
  static constexpr int kOK = 0;
  static constexpr int kCannotOpenArchive = 1;  // also: the overwrite question unanswered
  static constexpr int kEntryNotFound = 2;
  static constexpr int kEntryRefused = 3;     // an entry name that leads outside the target
  static constexpr int kLimitExceeded = 4;    // too many entries or too many bytes
  static constexpr int kTargetUnusable = -1;  // the target folder is not a folder of ours
  static constexpr int kWriteFailed = -1;

  static constexpr std::uint64_t kMaxExpandedBytes = 64ull << 20;
  static constexpr std::uint64_t kMaxEntries = 4096;

  // Expands (or lists) `archive` into `targetFolder`, which must exist; without a target
  // folder into the current directory. When `archive` cannot be opened, the name with
  // ".zip" appended is tried.
  static int expand(const std::filesystem::path& archive,
                    const std::optional<std::filesystem::path>& targetFolder,
                    const Options& options);

  // The unzip command: `command` split at every blank, each piece percent-decoded twice,
  // the first piece included; options are letters after "-" (q, l, v, e, o, d DIR,
  // p PASSWORD; others ignored), the first other piece the archive, a later one (before
  // any "d") the entry to extract.
  static int unzip(std::string_view command);
  // The zip command: `command` split at every blank (the first piece a program name);
  // options o (create anew), a (append), 0-9 (level), q; then the archive (".zip" added
  // when the name has no "."), then the files to add. An archive that exists is left
  // alone, with 1, unless "o" or "a" is given; so is any archive when a password ("p")
  // is given, since no encrypted entry can be written here.
  static int zip(std::string_view command);

  // Where printed lines go and where the overwrite question is answered.
  class Console {
   public:
    virtual ~Console() = default;
    virtual void print(std::string_view text) = 0;
    // The next character of the answer, or -1 when there is none.
    virtual int readAnswerCharacter() = 0;
  };
  // Replaces the console for its lifetime (tests): lines are recorded, answers come from
  // `answers` (then none). Not nestable.
  class ScopedConsole : public Console {
   public:
    explicit ScopedConsole(std::string answers = {});
    ~ScopedConsole() override;
    ScopedConsole(const ScopedConsole&) = delete;
    ScopedConsole& operator=(const ScopedConsole&) = delete;

    void print(std::string_view text) override;
    int readAnswerCharacter() override;
    // Everything printed, in order.
    std::string output() const;

   private:
    std::string answers_;
    std::size_t next_ = 0;
    std::string output_;
  };

 private:
  static int unzipArguments(const std::vector<std::string>& arguments);
};

}  // namespace ads::mediora
