// The session upload of the Tally client: the binary upload body, the HTTP exchange
// (TallyHTTPEater, TallyHTTPResponse) and the upload kinds that send stored sessions to
// the analytics server.
//
// The server address is TallyAPI::serverURL(): the address the app set, else the setting
// kServerURLSetting (tally.serverURL).
// The exchange blocks the calling thread with a hard deadline (the time-out), turning
// only a private mode of that thread's run loop, so a main-thread caller neither
// deadlocks nor runs unrelated main-loop work meanwhile.
//
// Termination abandons the launch upload: abandonLaunchUploads() ends the one under way at
// once, without touching the session files (its sessions stay stored for the next launch),
// and no further one starts, so the app's exit never waits for the upload's time-out.
//
// A stored session is in one upload at a time: each upload holds the stored sessions it
// carries until its answer is in (TallySession::holdSavedSessionsForUpload), and leaves
// out those another upload holds. When the session ends (and at exit), a launch upload
// that has not yet sent its body (still resolving, connecting, or not yet started on its
// thread) is cancelled and gives its sessions back, so the end-of-session upload carries
// them. One whose body has gone out keeps holding them: its answer decides, and when it is
// abandoned before one arrives, whether the server got them is not known, so no other
// upload of this process sends them again (they stay stored; the next process sends them).
//
// Only the launch upload acts on the answer: on success it removes from the stored
// sessions exactly those it sent (a session stored meanwhile stays for the next upload)
// and creates the sent marker; the current session's internetAvailable records the
// outcome. The pause and end uploads use the short time-out and leave the stored
// sessions as they are, so they are sent again by the next launch upload.
//
// Thread safety: every function may be called from any thread; the launch upload runs on
// a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/tally/tally_session.h"
#include "ads/tally/tally_settings.h"
#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/net/http_message.h"

namespace ads::tally {

struct TallyHTTPResponse {
  std::string body;
  int statusCode = 0;  // 0 when no response arrived
  std::optional<platform::Error> error;
  platform::HttpHeaderList headers;

  bool isSuccess() const { return statusCode >= 200 && statusCode <= 399; }
  bool isError() const { return !isSuccess(); }
  // "status:%d error:%@ body:%@".
  std::string description() const;
};

enum class UseWebView { No, Yes };

class TallyHTTPEater {
 public:
  static constexpr int kDefaultTimeoutSeconds = 20;

  // One exchange, asking caches on the way for a fresh answer and answering an
  // authentication challenge with its proposed credential (the one kept for that server);
  // returns when the reply is complete, failed, or `timeoutSeconds` passed.
  //
  // UseWebView::Yes hands the request to a small web view (10 x 10 points, not on screen)
  // on the main thread and returns nothing at once: nobody reads its answer. The web engine
  // sends every load as a GET with the request's headers, so a body is left out (logged).
  // The view goes when its page has loaded or failed, or after `timeoutSeconds`; it follows
  // no navigation of that page.
  static std::optional<TallyHTTPResponse> sendMethod(std::string_view method, std::string_view url,
                                                     std::string body,
                                                     const platform::HttpHeaderList& headerFields,
                                                     int timeoutSeconds, UseWebView useWebView);
  // Tests: how many web views of sendMethod are still loading. REQUIRES: main thread.
  static std::size_t webViewExchangesForTesting();

  static TallyHTTPResponse post(std::string_view url, std::string body,
                                const platform::HttpHeaderList& headerFields = {});
  static TallyHTTPResponse get(std::string_view url,
                               const platform::HttpHeaderList& headerFields = {});

  // "<protocol>://<host>[:port]/<path>?<query>" (protocol "http" when empty; the port
  // only when neither 0 nor 80).
  static std::string urlWithProtocol(std::string_view protocol, std::string_view host, int port,
                                     std::string_view path, std::string_view query);
  // "key=value" pairs joined with "&", in the given order, unescaped.
  static std::string queryDictionaryToString(
      const std::vector<std::pair<std::string, std::string>>& query);
};

// The header fields of an upload body that do not come from the sessions sent.
struct TallyUploadHeader {
  std::int64_t cacheUpdateTimestamp = 0;
  std::vector<std::int64_t> storedImageIds;
  platform::Date now;
  std::string apiKey;
  std::string appVersion;
  std::string phoneId;
  platform::Date initialTimestamp;
  std::optional<platform::Date> currentSessionStart;

  // From the current session, the session files and the device.
  static TallyUploadHeader current();
};

struct TallyUploadBody {
  std::string data;
  // The number of leading sessions that went into the body (at most 65535).
  std::size_t sessionCount = 0;
};

enum class RequestAds { No, Yes };

class TallyUpload {
 public:
  static constexpr int kShortTimeoutSeconds = 5;
  static constexpr int kLongTimeoutSeconds = 20;

  static TallyUploadBody dataForSessions(const std::vector<TallySession>& sessions,
                                         RequestAds requestAds, const TallyUploadHeader& header);
  // The body of `sessions` with ads asked for and the current header.
  static TallyUploadBody dataForSessions(const std::vector<TallySession>& sessions);

  // The launch upload: the stored sessions, the long time-out, ads asked for when
  // `requestAds`. Returns the answer for the ad side (nothing when the upload could not
  // be made, was abandoned, or was cancelled unsent).
  static std::optional<TallyHTTPResponse> sendSessionsToServerForAppRing(RequestAds requestAds);
  // The app is terminating: a launch upload under way ends at once as if never made, and
  // none starts any more. Any thread.
  static void abandonLaunchUploads();
  static bool launchUploadsAbandoned();
  // The session ends: each launch upload under way that has not sent its body ends at once
  // as if never made, and its stored sessions are free for the end-of-session upload. Any
  // thread.
  static void cancelUnsentLaunchUploads();
  // The stored sessions, the short time-out; the answer is ignored.
  static void sendSessionsToServerForEndOfSession();
  // The stored sessions and the current one, the short time-out; the answer is ignored.
  static void sendSessionsToServerForSessionPause();
  // The stored sessions through a web view (see TallyHTTPEater::sendMethod), the short
  // time-out; nothing in the client asks for it.
  static void sendSessionsToServerForAdditionalInfo();

  struct Options {
    bool shortTimeout = false;
    RequestAds requestAds = RequestAds::No;
    bool sendCurrentSession = false;
    UseWebView useWebView = UseWebView::No;
    // A launch upload: ended at once (nothing returned, nothing changed) by
    // abandonLaunchUploads(), and by cancelUnsentLaunchUploads() while its body is unsent.
    bool abandonable = false;
  };
  static std::optional<TallyHTTPResponse> sendSessionsToServer(const Options& options);

  // Tests: launch uploads may run again.
  static void resetForTesting();
  // Tests: a launch upload holds its sessions and has not sent its body yet.
  static bool unsentLaunchUploadForTesting();
};

}  // namespace ads::tally
