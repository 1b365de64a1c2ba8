// GLACachedFile: one download kept as a file under the app's Caches folder and
// revalidated with a conditional GET, for the ad network's loader scripts and the ad
// documents that pages name.
//
// validate() fetches the source URL (http or https only: the connection refuses other
// schemes) without a local cache, with the shared cookie jar, with the process's ad user
// agent when one is known, and with "If-Modified-Since" set to the cache file's
// modification time, written without a zone ("EEE, dd MMM yyyy HH:mm:ss", GMT), the form
// the ad servers expect. A 200 reply with a
// body replaces the file as one step and sets its access and modification times to the
// reply's "Last-Modified"; a 304 to a conditional fetch leaves it as it is. Both end in
// cachedFileDownloadDidEnd. Any other status, an empty body, a body over the file's bound
// (kMaxCachedFileBytes unless it is given another; announced or received), a fetch not
// ended within
// kCachedFileDeadline (as a whole, however slowly the server sends), a connection error, a write
// error or a redirect the delegate refuses ends in cachedFileDownloadDidFail, and any
// older file stays. A 304 when no file is held (the server's answer to a fetch without a
// condition, or a file gone or emptied meanwhile) fails too, with NSURLErrorDomain
// kURLErrorBadServerResponse, and removes what is left of the file, so the next fetch asks
// without a condition.
//
// The file is Caches/<host>/<lower-case hex MD5 of the URL text>: one folder per host
// (a host that cannot name a folder, such as "" or "..", gets the folder "no host"), one
// file per URL.
//
// Callbacks come from the main run loop, never from inside validate(), cancel() or the
// destructor; after cancel() or destruction none follows. Each callback is the file's
// last act on that fetch, so a delegate may destroy the file from inside it.
//
// Ownership: the owner holds the file; the delegate is not owned (cleared or outliving).
// Thread safety: main thread only; the user agent is process-wide, without a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"

namespace ads::glint {

class GLACachedFile;

// The largest body a cached file takes unless it is given another bound; more fails the
// fetch.
inline constexpr std::size_t kMaxCachedFileBytes = std::size_t{16} << 20;
// How long one fetch may take as a whole, however slowly the server sends.
inline constexpr std::chrono::seconds kCachedFileDeadline{30};
// The date form of "If-Modified-Since" and "Last-Modified" (the latter cut before "GMT").
inline constexpr std::string_view kGLACachedFileDatePattern = "EEE, dd MMM yyyy HH:mm:ss";

class GLACachedFileDelegate {
 public:
  virtual ~GLACachedFileDelegate() = default;
  // cachedFileDownloadDidEnd:
  virtual void cachedFileDownloadDidEnd(GLACachedFile& file) = 0;
  // cachedFile:downloadDidFail: (error null when there is none to give).
  virtual void cachedFileDownloadDidFail(GLACachedFile& file, const platform::Error* error) = 0;
  // cachedFile:shouldRedirectToURL: nothing to follow the redirect, or the error that
  // ends the fetch. Asked for every redirect target, also one the connection will then
  // refuse (a scheme other than http and https).
  virtual std::optional<platform::Error> cachedFileShouldRedirectToURL(
      GLACachedFile& file, const platform::URL& url) = 0;
};

class GLACachedFile final : private platform::URLConnectionDelegate {
 public:
  // initWithDelegate:URL:, bounded to bodies of `maxBytes`.
  GLACachedFile(GLACachedFileDelegate* delegate, platform::URL sourceURL,
                std::size_t maxBytes = kMaxCachedFileBytes);
  ~GLACachedFile() override;
  GLACachedFile(const GLACachedFile&) = delete;
  GLACachedFile& operator=(const GLACachedFile&) = delete;

  // Starts a fetch unless one runs.
  void validate();
  // Stops the fetch; no callback follows.
  void cancel();
  // Stops the fetch and deletes the file.
  void invalidate();
  bool isFetching() const { return connection_ != nullptr; }

  // The file exists and is not empty.
  [[nodiscard]] bool hasContent() const;
  // The file's text; nothing when there is no readable file.
  [[nodiscard]] std::optional<std::string> content() const;
  const std::filesystem::path& filePath() const { return filePath_; }
  // The file's modification time in the "If-Modified-Since" form; nothing without a file.
  [[nodiscard]] std::optional<std::string> fileModificationDate() const;
  const platform::URL& sourceURL() const { return sourceURL_; }
  // The status of the last response; 0 before one.
  int httpStatusCode() const { return httpStatusCode_; }

  GLACachedFileDelegate* delegate() const { return delegate_; }
  void setDelegate(GLACachedFileDelegate* delegate) { delegate_ = delegate; }

  // "<GLACachedFile: 0x...> url: ...  file: ..."
  [[nodiscard]] std::string description() const;

  // The user agent of every fetch: the first one given wins, later ones are ignored.
  static const std::optional<std::string>& userAgent();
  static void updateUserAgent(std::string_view userAgent);
  static void resetUserAgentForTesting();

 private:
  std::optional<platform::URLRequest> willSendRequest(
      platform::URLConnection& connection, const platform::URLRequest& request,
      const platform::HTTPURLResponse& redirectResponse) override;
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  // Each ends the fetch and tells the delegate; the caller returns at once after it.
  void endFetch();
  void failFetch(std::optional<platform::Error> error);
  // Writes the received body; the error when it cannot.
  [[nodiscard]] std::optional<platform::Error> storeReceivedData();

  GLACachedFileDelegate* delegate_;
  platform::URL sourceURL_;
  std::size_t maxBytes_;
  std::filesystem::path filePath_;
  std::unique_ptr<platform::URLConnection> connection_;
  std::string receivedData_;
  std::optional<std::string> receivedModificationDate_;
  int httpStatusCode_ = 0;
  bool conditional_ = false;  // the fetch running asked "If-Modified-Since"
};

}  // namespace ads::glint
