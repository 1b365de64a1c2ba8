// MMBroadcaster: the uploader of the Mediora tracking client. The tracking manager decides
// when to upload and hands it the queued tracked events; the broadcaster groups them into
// runs, builds one BroadcastData record, writes it in the binary protocol, compresses it
// with zlib, posts it as a multipart form to the tracking server, and applies the server's
// ECActionResponse to the manager and the stored settings.
//
// The tracking server reads the body exactly as laid out here (part order, parts left out
// when empty, the raw form's trailer before the closing line); it is not to be tidied.
//
// Address: the settings "MedioraTrackingServerURL", "MedioraUseTestServers",
// "MMTrackingServerURL" and "MMUseTestServers" (in that rank, through the manager's
// lookup) choose between an explicit address and the production or test server, whose
// scheme, host and port come from the settings kTrackingServerSetting and
// kTestTrackingServerSetting ("/event" appended). Without an address nothing is sent and
// the events stay queued. An address named by a reply is taken only when it is http or
// https with a host, and never an http address in place of an https one.
//
// Starting: an upload started by the manager's timer runs on the main loop
// (URLConnection) and ends in processReceivedData; the upload at termination blocks the
// main thread for at most kSynchronousDeadline. A reply is read up to kMaxReplyBytes; a
// longer one fails the upload. Only one upload is in flight at a time (available()); any
// end of an upload but a shut-down reply makes the broadcaster available again, and
// events that were not confirmed stay queued for the next attempt.
//
// Secrets (client token, tokens, device identifiers) are never logged: every log line
// goes through the manager's redacting log.
//
// Acknowledgements: the ids a reply names are applied only to the rows the upload
// carried (an id the device used before, in a row not sent yet, is left alone). A run's
// start row, which the upload leaves out, is confirmed with the upload that has the
// rest of its run confirmed, so a run reported ended is not sent again as ended abnormally.
//
// Termination: the upload at termination takes the place of one still in flight (whose
// events it carries too), so the process waits for one reply at most; when it cannot
// start, the log says why.
//
// Ownership: one shared instance for the process (resetForTesting replaces it). It lives
// in a static, and the main thread's run loop dies before the statics at exit: the
// instance closes its connection in the loop's teardown.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_settings.h"
#include "ads/mediora/mediora_tracked_event.h"
#include "ads/mediora/mediora_types.h"
#include "platform/base/date.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"

namespace ads::mediora {

inline constexpr std::string_view kBroadcastBoundary = "0xDxVsNaIjAcMyL";

class MMBroadcaster : public platform::URLConnectionDelegate {
 public:
  // The most a reply may hold, and the longest the termination upload may block.
  static constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;
  static constexpr std::chrono::milliseconds kSynchronousDeadline{10'000};

  static MMBroadcaster& sharedInstance();
  static void resetForTesting();

  // The tracking server's address; nothing when no address is configured.
  static std::optional<std::string> broadcastURL();
  static std::string broadcastClientToken();
  static void setBroadcastClientToken(std::string token);
  static bool sendClearDeviceID();
  static void setSendClearDeviceID(bool send);

  // What the broadcaster does with the ad instructions of a reply (the ad cache sets it);
  // without one they are logged and dropped.
  using AdInstructionsHandler = std::function<void(const std::vector<std::string>&)>;
  static void setAdInstructionsHandler(AdInstructionsHandler handler);

  // Uploads on the main loop and returns at once; does nothing while an upload is in
  // flight.
  void sendEvents(const std::vector<MedioraTrackedEvent>& events);
  // Uploads and waits for the reply (at most `deadline`).
  void sendEventsSynchronously(const std::vector<MedioraTrackedEvent>& events,
                               std::chrono::milliseconds deadline = kSynchronousDeadline);

  // The request for the events in the form "MMBroadcastType" selects; nothing when it
  // cannot be built (no address, compression failed).
  std::optional<platform::URLRequest> URLRequestForEvents(
      const std::vector<MedioraTrackedEvent>& events);
  std::optional<platform::URLRequest> compressedURLRequestForEvents(
      const std::vector<MedioraTrackedEvent>& events, bool dataIsMIME64);
  std::optional<platform::URLRequest> V1_URLRequestForEvents(
      const std::vector<MedioraTrackedEvent>& events);

  thrift::BroadcastData broadcastDataForEvents(const std::vector<MedioraTrackedEvent>& events);
  // Runs of consecutive events with one run id; run id 0 (events of the older store) is
  // split at launch and termination events.
  std::vector<thrift::Run> runDataForEvents(const std::vector<MedioraTrackedEvent>& events);
  std::vector<thrift::Run> runDataForLegacyEvents(const std::vector<MedioraTrackedEvent>& events);
  thrift::Run runObjectForEvents(const std::vector<MedioraTrackedEvent>& events);

  // Applies a reply of the tracking server.
  void processReceivedData(std::string_view data);

  // The user default "MMLastRunLastEventTime".
  static std::optional<platform::Date> lastRunLastEventTime();
  static void setLastRunLastEventTime(std::optional<platform::Date> time);

  bool available() const { return available_; }

  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

 private:
  MMBroadcaster() = default;
  // The request of an upload that starts now; nothing while one is in flight or when no
  // request can be built.
  std::optional<platform::URLRequest> beginUpload(const std::vector<MedioraTrackedEvent>& events);
  // Ends an upload that produced no reply to process.
  void uploadFailed();
  // Drops the upload in flight without a word to its server.
  void cancelUpload();
  // The rows of the upload in flight that the acknowledged ids confirm, with the start
  // rows of the runs wholly confirmed.
  std::vector<std::int64_t> confirmedRows(const std::vector<std::string>& acknowledged) const;

  // What an upload in flight carried, for its acknowledgement.
  struct CarriedRow {
    std::int64_t dbID = -1;
    std::string eventID;
    std::uint32_t runID = 0;
    bool isRunStart = false;
  };
  std::optional<std::vector<CarriedRow>> carried_;

  bool available_ = true;
  std::unique_ptr<platform::URLConnection> connection_;
  std::optional<std::string> receivedData_;
  platform::WeakFactory weak_;  // last member
};

}  // namespace ads::mediora
