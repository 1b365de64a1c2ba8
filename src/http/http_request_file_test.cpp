// File bodies and downloads to files of HTTPRequest against a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "http/http_request.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "support/http_test_server.h"
#include "support/request_fixture.h"
#include "support/temp_dir.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::urlOf;
using testsupport::writeFile;

// Returns "<missing>" when the file cannot be read, so a file that is absent never compares equal
// to an expected body, not even an empty one.
std::string contentsOf(const fs::path& path) {
  return platform::readWholeFile(path).value_or("<missing>");
}

// Counts the direct entries of `folder`, with a subfolder counting as one entry. If the folder
// cannot be opened, or advancing fails, counting stops, so a folder that does not exist counts as
// 0.
std::size_t filesIn(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// How many of this process's open file descriptors lead to `path`.
int openDescriptorsOf(const fs::path& path) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError) == path) ++n;
  }
  return n;
}

// A PUT of `file`, streamed from disk, run to its end.
auto putFile(const std::string& url, const fs::path& file) {
  auto request = HTTPRequest::requestWithURL(urlOf(url));
  request->setRequestMethod("PUT");
  // The body goes out from the file as it is sent instead of being loaded beforehand.
  request->setShouldStreamPostDataFromDisk(true);
  request->setPostBodyFilePath(file.string());
  // Returns only after the request has ended, so the caller can read `error()` and the server's
  // log at once.
  request->startSynchronous();
  return request;
}

using HTTPRequestFileTest = testsupport::RequestFixture;

// Holds 40000 lines of the form "line N\n": 6 fixed bytes each plus 188890 digits in all, which
// makes 428890 bytes.
std::string bigText() {
  std::string s;
  for (int i = 0; i < 40000; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(HTTPRequestFileTest, FileBodyIsReceivedWhole) {
  std::string body = bigText();
  fs::path file = home.path() / "body.txt";
  writeFile(file, body);
  auto request = putFile(server.url("/upload"), file);
  // The streamed description is evaluated only when the assertion fails, that is, only when an
  // error is set.
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PUT");
  // The length announced for the bigText file is 428890, its size on disk.
  EXPECT_EQ(received[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(received[0].body, body);
  EXPECT_EQ(request->postLength(), body.size());
}

TEST_F(HTTPRequestFileTest, CompressedFileBodyInflatesToTheFile) {
  std::string body = bigText();
  fs::path file = home.path() / "body.txt";
  writeFile(file, body);
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/upload")));
  request->setShouldStreamPostDataFromDisk(true);
  request->setShouldCompressRequestBody(true);
  request->setPostBodyFilePath(file.string());
  request->startSynchronous();
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  // No method was set, yet the test expects POST for a request with a file body.
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].header("Content-Encoding"), "gzip");
  // A body that fails to inflate becomes "", which cannot equal the 428890-byte text.
  EXPECT_EQ(HTTPRequest::uncompressZippedData(received[0].body).value_or(""), body);
  // The compressed copy the request made is gone.
  EXPECT_EQ(filesIn(HTTPRequest::privateTemporaryFolder()), 0u);
}

TEST_F(HTTPRequestFileTest, DownloadLandsOnlyWhenComplete) {
  HttpTestReply reply;
  reply.body = bigText();
  server.enqueue(reply);
  fs::path dest = home.path() / "out.txt";
  writeFile(dest, "old");
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/file")));
  request->setDownloadDestinationPath(dest.string());
  request->startSynchronous();
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  EXPECT_EQ(contentsOf(dest), reply.body);
  // The body went to the file only, so nothing is kept in memory.
  EXPECT_EQ(request->responseData(), std::nullopt);
  EXPECT_EQ(filesIn(HTTPRequest::privateTemporaryFolder()), 0u);
}

TEST_F(HTTPRequestFileTest, TruncatedBodyFailsAndKeepsTheOldDestination) {
  HttpTestReply reply;
  reply.body = bigText();
  // The server sends the first 1000 of the 428890 bytes and then closes the connection, leaving
  // the body short.
  reply.sendBodyBytes = 1000;
  reply.ending = HttpTestReply::Ending::Close;
  server.enqueue(reply);
  fs::path dest = home.path() / "out.txt";
  writeFile(dest, "old");
  fs::path temp = home.path() / "partial.download";
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/file")));
  request->setDownloadDestinationPath(dest.string());
  request->setTemporaryFileDownloadPath(temp.string());
  request->startSynchronous();
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->code, ConnectionFailureErrorType);
  EXPECT_EQ(contentsOf(dest), "old");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(HTTPRequestFileTest, GzipResponseIsInflatedToTheFile) {
  std::string text = bigText();
  HttpTestReply reply;
  reply.headers = {{"Content-Encoding", "gzip"}};
  reply.body = HTTPRequest::compressData(text).value_or("");
  server.enqueue(reply);
  fs::path dest = home.path() / "out.txt";
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/gz")));
  request->setDownloadDestinationPath(dest.string());
  request->startSynchronous();
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  EXPECT_EQ(contentsOf(dest), text);
  EXPECT_EQ(filesIn(HTTPRequest::privateTemporaryFolder()), 0u);
}

// A download to a file is held to the inflation bound of a body kept in memory: past it
// the request fails, and neither the destination nor a temporary file keeps the excess.
TEST_F(HTTPRequestFileTest, GzipResponseThatInflatesPastTheBoundFails) {
  platform::ScopedSetting limit(platform::kMaxInflatedBytesSetting, platform::Value(1 << 20));
  HttpTestReply reply;
  reply.headers = {{"Content-Encoding", "gzip"}};
  // One byte past the bound. A run of one repeated letter compresses to far fewer bytes than that,
  // so only the inflated size can exceed the bound.
  reply.body = HTTPRequest::compressData(std::string((1 << 20) + 1, 'z')).value_or("");
  server.enqueue(reply);
  fs::path dest = home.path() / "out.txt";
  writeFile(dest, "old");
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/bomb")));
  request->setDownloadDestinationPath(dest.string());
  request->startSynchronous();
  ASSERT_TRUE(request->error());
  EXPECT_NE(request->error()->localizedDescription().find("inflates to more than 1048576 bytes"),
            std::string::npos)
      << request->error()->localizedDescription();
  EXPECT_EQ(contentsOf(dest), "old");
  EXPECT_EQ(filesIn(HTTPRequest::privateTemporaryFolder()), 0u);

  // Exactly the bound inflates.
  reply.body = HTTPRequest::compressData(std::string(1 << 20, 'z')).value_or("");
  server.enqueue(reply);
  auto fits = HTTPRequest::requestWithURL(urlOf(server.url("/fits")));
  fits->setDownloadDestinationPath(dest.string());
  fits->startSynchronous();
  ASSERT_FALSE(fits->error()) << fits->error()->localizedDescription();
  // The earlier failure left `dest` as "old"; this run replaces it with the full bound.
  EXPECT_EQ(fs::file_size(dest), std::uintmax_t(1) << 20);
}

TEST_F(HTTPRequestFileTest, CorruptGzipFailsWithAFileError) {
  HttpTestReply reply;
  reply.headers = {{"Content-Encoding", "gzip"}};
  // Plain text under a gzip header, so inflating fails while writing the file rather than while
  // receiving.
  reply.body = "this is not gzip at all";
  server.enqueue(reply);
  fs::path dest = home.path() / "out.txt";
  writeFile(dest, "old");
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/gz")));
  request->setDownloadDestinationPath(dest.string());
  request->startSynchronous();
  ASSERT_TRUE(request->error());
  // A body that will not inflate is reported as a file error, not as a connection failure.
  EXPECT_EQ(request->error()->code, FileManagementError);
  EXPECT_EQ(contentsOf(dest), "old");
  EXPECT_EQ(filesIn(HTTPRequest::privateTemporaryFolder()), 0u);
}

TEST_F(HTTPRequestFileTest, DestinationProblemsNameThePathsAndTheSystemError) {
  struct Case {
    const char* name;
    fs::path dest;
    std::string description;  // with DEST and TMP standing for the paths
  };
  // A folder that is not empty stands at the destination, so it cannot be removed to make way for
  // the download.
  fs::path busy = home.path() / "busy";
  fs::create_directories(busy / "inside");
  // The parent folder does not exist, so moving the temporary file into place fails.
  fs::path nowhere = home.path() / "missing" / "out.txt";
  const Case cases[] = {
      {"a folder with files in the way", busy, "Unable to remove file at path 'DEST'"},
      {"a folder that does not exist", nowhere, "Failed to move file from 'TMP' to 'DEST'"},
  };
  for (const Case& c : cases) {
    HttpTestReply reply;
    reply.body = "body";
    server.enqueue(reply);
    auto request = HTTPRequest::requestWithURL(urlOf(server.url("/file")));
    request->setDownloadDestinationPath(c.dest.string());
    request->startSynchronous();
    ASSERT_TRUE(request->error()) << c.name;
    EXPECT_EQ(request->error()->code, FileManagementError) << c.name;
    std::string expected = c.description;
    // Every description contains DEST; the replacement covers its 4 letters.
    expected.replace(expected.find("DEST"), 4, c.dest.string());
    // Only the second case names TMP. Its path is read from the request after the run, since the
    // request chose it.
    if (auto at = expected.find("TMP"); at != std::string::npos)
      expected.replace(at, 3, request->temporaryFileDownloadPath());
    EXPECT_EQ(request->error()->localizedDescription(), expected) << c.name;
    EXPECT_TRUE(request->error()->userInfo.contains("NSUnderlyingError")) << c.name;
    // Checked in each case, so the file inside `busy` survives both kinds of failure.
    EXPECT_TRUE(fs::exists(busy / "inside")) << c.name;
    // A failed move must still remove the temporary copy.
    EXPECT_EQ(filesIn(HTTPRequest::privateTemporaryFolder()), 0u) << c.name;
  }
}

TEST_F(HTTPRequestFileTest, PrivateFolderIsOwnerOnly) {
  std::string folder = HTTPRequest::privateTemporaryFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).parent_path(), platform::AppHome::tmp());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits; 0700 means read, write and search for the owner
  // only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(HTTPRequestFileTest, RedirectBodyNeverReachesTheDestination) {
  HttpTestReply moved;
  moved.status = 302;
  moved.reason = "Found";
  moved.headers = {{"Location", "/final"}};
  moved.body = "REDIRECT BODY";
  server.enqueue(moved);
  HttpTestReply final;
  final.body = "final body";
  server.enqueue(final);
  fs::path dest = home.path() / "out.txt";
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/start")));
  request->setDownloadDestinationPath(dest.string());
  request->startSynchronous();
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  EXPECT_EQ(contentsOf(dest), "final body");
}

// The connection stays open for the next request; the body it carried does not: an idle
// connection holds neither the caller's file nor its bytes.
TEST_F(HTTPRequestFileTest, IdleKeptConnectionLetsGoOfTheBodyItSent) {
  fs::path file = fs::canonical(home.path()) / "body.txt";
  writeFile(file, "file body");
  auto request = putFile(server.url("/upload"), file);
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  ASSERT_EQ(server.requests().size(), 1u);
  const long connection = request->connectionID();
  // Releases the test's hold on the request; after that, no descriptor may still point at the
  // file.
  request.reset();
  EXPECT_EQ(openDescriptorsOf(file), 0);

  // The kept connection serves the next request.
  auto next = HTTPRequest::requestWithURL(urlOf(server.url("/next")));
  next->startSynchronous();
  ASSERT_FALSE(next->error()) << next->error()->localizedDescription();
  // The same ID, together with a single connection counted by the server, shows the kept
  // connection served `next`.
  EXPECT_EQ(next->connectionID(), connection);
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HTTPRequestFileTest, TemporaryRedirectResendsTheFileBody) {
  HttpTestReply moved;
  // A 307 keeps the method and the body, so the file must be sent a second time.
  moved.status = 307;
  moved.reason = "Temporary";
  moved.headers = {{"Location", "/again"}};
  server.enqueue(moved);
  fs::path file = home.path() / "body.txt";
  writeFile(file, "file body");
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/upload")));
  request->setShouldStreamPostDataFromDisk(true);
  request->setShouldCompressRequestBody(true);
  request->setPostBodyFilePath(file.string());
  request->startSynchronous();
  ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
  auto received = server.requests();
  // The server logs the redirected request first and the resent one second.
  ASSERT_EQ(received.size(), 2u);
  // The resent body is compressed again and must inflate to the file's contents.
  EXPECT_EQ(HTTPRequest::uncompressZippedData(received[1].body).value_or(""), "file body");
}

}  // namespace
}  // namespace http
