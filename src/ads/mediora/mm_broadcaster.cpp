/*
 * Uploads tracked analytics events to the tracking server and applies its reply. Events are
 * grouped into runs by run ID, with run-ID-0 stretches split further at launch and terminate
 * notifications. The runs are wrapped in a BroadcastData record, serialized, zlib-compressed and
 * posted as multipart form data; the version-1 format posts a property-list text instead. Only one
 * upload is in flight at a time: available_ turns false when a request is built and true again
 * when the reply is handled or the upload fails or is cancelled, though a shutdown reply leaves it
 * false. carried_ maps the upload back to database rows so the reply marks only confirmed ones.
 */
#include "ads/mediora/mm_broadcaster.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_date.h"
#include "ads/mediora/mediora_thrift.h"
#include "codec/base64.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/location_manager.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;

constexpr std::string_view kEventPath = "/event";

// A function-local static, so resetForTesting can drop the instance and the next sharedInstance
// call builds a fresh one.
std::unique_ptr<MMBroadcaster>& sharedSlot() {
  static std::unique_ptr<MMBroadcaster> shared;
  return shared;
}

// The client token held in memory; the setting's value until a reply or a caller sets one.
std::optional<std::string>& memoryToken() {
  // An empty optional means not yet read: the first broadcastClientToken call with no environment
  // or stored value fills it from the setting.
  static std::optional<std::string> token;
  return token;
}

MMBroadcaster::AdInstructionsHandler& adInstructionsHandler() {
  static MMBroadcaster::AdInstructionsHandler handler;
  return handler;
}

// "<scheme://host:port>/event" of a server setting; nothing when it is not set.
std::optional<std::string> serverAddress(const platform::Setting<platform::ServerURL>& setting) {
  const std::string base = platform::Settings::shared().get(setting);
  if (base.empty()) return std::nullopt;
  return base + std::string(kEventPath);
}

std::optional<std::string> nonEmptySetting(std::string_view key) {
  auto value = Manager::stringForKey(key);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// Appends one text part; a missing or empty value leaves the part out.
void appendTextPart(std::string& body, std::string_view name,
                    const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  // Each part is a boundary line, one Content-Disposition header, a blank line, then the value and
  // CRLF.
  body += "--";
  body += kBroadcastBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"\r\n\r\n";
  body += *value;
  body += "\r\n";
}

platform::URLRequest multipartRequest(const std::string& url, std::string body) {
  platform::URLRequest request(url);
  request.setHTTPMethod("POST");
  request.setValue("multipart/form-data; boundary=" + std::string(kBroadcastBoundary),
                   "Content-Type");
  // The closing boundary with its trailing "--" is added only here, so callers append parts and
  // never close the body themselves.
  body += "--";
  body += kBroadcastBoundary;
  body += "--\r\n";
  request.setHTTPBody(std::move(body));
  return request;
}

// The bytes as ISO Latin-1 text, in UTF-8.
std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte becomes the code point of the same value: bytes below 0x80 stay single bytes, and
  // the others become two-byte UTF-8 sequences.
  for (const char c : bytes) platform::appendUTF8(out, static_cast<unsigned char>(c));
  return out;
}

// Whole seconds of a span, as a 64-bit count (truncated toward zero).
std::int64_t wholeSeconds(double seconds) {
  // NaN and infinities give 0; 3.9 gives 3 and -3.9 gives -3.
  if (!std::isfinite(seconds)) return 0;
  return static_cast<std::int64_t>(seconds);
}

// A reply may move uploads to another address only over http or https with a host, and
// never from https to http.
bool acceptableBroadcastURL(std::string_view candidate) {
  const auto url = platform::URL::parse(candidate);
  if (!url || !url->isHttp() || url->host().empty()) return false;
  if (url->scheme() == "http") {
    if (const auto current = MMBroadcaster::broadcastURL()) {
      const auto currentURL = platform::URL::parse(*current);
      if (currentURL && currentURL->scheme() == "https") return false;
    }
  }
  return true;
}

}  // namespace

MMBroadcaster& MMBroadcaster::sharedInstance() {
  auto& shared = sharedSlot();
  if (!shared) {
    // Built on the first call; later calls return the same object until resetForTesting.
    shared.reset(new MMBroadcaster());
    // The loop may die first (at exit, before the statics): the connection on it goes
    // with the loop, not after it. The handle expires with the broadcaster.
    platform::RunLoop::main().atTeardown(shared->weak_.handle(),
                                         [broadcaster = shared.get()] {
                                           broadcaster->cancelUpload();
                                         });
  }
  return *shared;
}

void MMBroadcaster::resetForTesting() {
  // The cached token and the handler are cleared too, so the next test starts from settings and
  // defaults alone.
  sharedSlot().reset();
  memoryToken().reset();
  adInstructionsHandler() = nullptr;
}

std::optional<std::string> MMBroadcaster::broadcastURL() {
  // Precedence runs: explicit Mediora URL setting, Mediora test switch, address stored from a
  // reply, older test switch, then the production setting. The Mediora switch, when present,
  // chooses test or production even when false, and outranks a stored reply address. The older
  // switch does not.
  if (auto explicitURL = nonEmptySetting("MedioraTrackingServerURL")) return explicitURL;
  if (Manager::keyExists("MedioraUseTestServers")) {
    return serverAddress(Manager::boolForKey("MedioraUseTestServers") ? kTestTrackingServerSetting
                                                                      : kTrackingServerSetting);
  }
  if (auto stored = nonEmptySetting("MMTrackingServerURL")) return stored;
  if (Manager::keyExists("MMUseTestServers")) {
    return serverAddress(Manager::boolForKey("MMUseTestServers") ? kTestTrackingServerSetting
                                                                 : kTrackingServerSetting);
  }
  return serverAddress(kTrackingServerSetting);
}

std::string MMBroadcaster::broadcastClientToken() {
  // Precedence runs: environment variable, user-defaults string, then the in-memory token, which
  // is loaded once from the client-token setting. A stored value that is not a string is passed
  // over.
  if (const char* environment = std::getenv("MMBroadcastClientToken")) return environment;
  const platform::Value stored =
      platform::UserDefaults::standard().objectForKey("MMBroadcastClientToken");
  if (auto text = stored.asString()) return std::string(*text);
  if (!memoryToken()) memoryToken() = platform::Settings::shared().get(kClientTokenSetting);
  return *memoryToken();
}

void MMBroadcaster::setBroadcastClientToken(std::string token) {
  memoryToken() = token;
  Manager::setString("MMBroadcastClientToken", std::move(token));
}

bool MMBroadcaster::sendClearDeviceID() {
  if (const char* environment = std::getenv("MMSendClearDeviceID"))
    return platform::Value(environment).boolValue();
  const platform::Value stored =
      platform::UserDefaults::standard().objectForKey("MMSendClearDeviceID");
  // An unset default yields true, so clear device IDs are sent unless turned off.
  return stored.isNull() ? true : stored.boolValue();
}

void MMBroadcaster::setSendClearDeviceID(bool send) {
  Manager::setBool("MMSendClearDeviceID", send);
}

void MMBroadcaster::setAdInstructionsHandler(AdInstructionsHandler handler) {
  adInstructionsHandler() = std::move(handler);
}

std::optional<platform::Date> MMBroadcaster::lastRunLastEventTime() {
  const platform::Value value =
      platform::UserDefaults::standard().objectForKey("MMLastRunLastEventTime");
  // A stored value of any other type reads as no time.
  if (const auto* date = value.asDate()) return *date;
  return std::nullopt;
}

void MMBroadcaster::setLastRunLastEventTime(std::optional<platform::Date> time) {
  // An empty optional stores a null Value, which later reads back as no time.
  Manager::setObject("MMLastRunLastEventTime", time ? platform::Value(*time) : platform::Value());
}

// ---- Building the record ----

thrift::Run MMBroadcaster::runObjectForEvents(const std::vector<MedioraTrackedEvent>& events) {
  thrift::Run run;
  std::vector<thrift::Event> plain;
  std::vector<thrift::AdEvent> ads;
  bool terminated = false;
  // Run events are not listed; ad events go to adEvents and the rest to events. The run-wide
  // fields below come from the first event whatever its kind, and the duration from the last.
  for (const auto& event : events) {
    if (event.isRunEvent()) continue;
    if (event.isAdEvent()) {
      ads.push_back(std::get<thrift::AdEvent>(event.thriftRepresentation()));
      continue;
    }
    if (event.eventType == platform::kApplicationWillTerminateNotification) terminated = true;
    plain.push_back(std::get<thrift::Event>(event.thriftRepresentation()));
  }
  if (!events.empty()) {
    const MedioraTrackedEvent& first = events.front();
    const MedioraTrackedEvent& last = events.back();
    // A missing first timestamp falls back to a default Date, which is then used for start,
    // interval and the derived duration.
    const platform::Date firstTime = first.timestamp.value_or(platform::Date{});
    run.__set_id(std::to_string(first.runID));
    if (first.appVersion) run.__set_appVersion(*first.appVersion);
    if (first.systemVersion) run.__set_systemVersion(*first.systemVersion);
    run.__set_rev(Manager::deviceHardware());
    // interval is the whole seconds from the stored last-event time of the previous run to this
    // run's first event; for example, 100.0 and 130.7 give 30.
    if (const auto previous = lastRunLastEventTime()) {
      run.__set_interval(wholeSeconds(firstTime.timeIntervalSinceReferenceDate -
                                      previous->timeIntervalSinceReferenceDate));
    }
    run.__set_start(iso8601stringFromDate(firstTime));
    run.__set_first(first.isFirstEver);
    run.__set_firstHr(first.isFirstForHour);
    run.__set_firstDay(first.isFirstForDay);
    run.__set_firstMon(first.isFirstForMonth);
    run.__set_countHr(saturatedInt16(first.countForHour));
    run.__set_countDay(saturatedInt16(first.countForDay));
    run.__set_countMon(saturatedInt16(first.countForMonth));
    std::int64_t duration = last.runDuration;
    // When the last event carries no duration, one is derived from the timestamps, but only with
    // two or more events. For example, first at 10.0 and last at 75.5 give 65. A zero or negative
    // result leaves dur unset.
    if (duration == 0 && events.size() >= 2) {
      duration =
          wholeSeconds(last.timestamp.value_or(platform::Date{}).timeIntervalSinceReferenceDate -
                       firstTime.timeIntervalSinceReferenceDate);
    }
    if (duration > 0) run.__set_dur(saturatedInt16(duration));
  }
  // No terminate notification among the plain events (an empty list included) marks the run abEnd.
  if (!terminated) run.__set_abEnd(true);
  if (!plain.empty()) run.__set_events(std::move(plain));
  if (!ads.empty()) run.__set_adEvents(std::move(ads));
  return run;
}

std::vector<thrift::Run> MMBroadcaster::runDataForLegacyEvents(
    const std::vector<MedioraTrackedEvent>& events) {
  std::vector<thrift::Run> runs;
  std::vector<MedioraTrackedEvent> group;
  auto close = [&] {
    if (!group.empty()) runs.push_back(runObjectForEvents(group));
    group.clear();
  };
  // A launch event closes the open group and starts a new one; a terminate event ends its own
  // group. For example, [launch, a, terminate, b, launch, c] gives three runs: [launch, a,
  // terminate], [b] and [launch, c].
  for (const auto& event : events) {
    if (event.eventType == platform::kApplicationDidFinishLaunchingNotification) {
      close();
      group.push_back(event);
    } else if (event.eventType == platform::kApplicationWillTerminateNotification) {
      group.push_back(event);
      close();
    } else {
      group.push_back(event);
    }
  }
  close();
  return runs;
}

std::vector<thrift::Run> MMBroadcaster::runDataForEvents(
    const std::vector<MedioraTrackedEvent>& events) {
  std::vector<thrift::Run> runs;
  // Splits the list into stretches of equal run ID, keeping input order. Only neighbouring events
  // join, so run IDs 5, 5, 6, 5 make three groups.
  for (std::size_t begin = 0; begin < events.size();) {
    std::size_t end = begin + 1;
    while (end < events.size() && events[end].runID == events[begin].runID) ++end;
    const std::vector<MedioraTrackedEvent> group(events.begin() + static_cast<long>(begin),
                                                 events.begin() + static_cast<long>(end));
    // Stretches with run ID 0 are split further at launch and terminate notifications, possibly
    // into several runs.
    if (events[begin].runID == 0) {
      for (auto& run : runDataForLegacyEvents(group)) runs.push_back(std::move(run));
    } else {
      runs.push_back(runObjectForEvents(group));
    }
    begin = end;
  }
  return runs;
}

thrift::BroadcastData MMBroadcaster::broadcastDataForEvents(
    const std::vector<MedioraTrackedEvent>& events) {
  auto& manager = Manager::sharedInstance();
  thrift::BroadcastData data;
  data.__set_time(iso8601stringFromDate(platform::Date::now()));
  data.__set_locTrOn(manager.locationTrackingEnabled());
  data.__set_locSrvOn(platform::LocationManager::locationServicesEnabled());
  // Position fields are set only when there is a current location; otherwise the record carries
  // just the two location switches.
  if (const auto& location = manager.currentLocation()) {
    data.__set_lat(location->latitude);
    data.__set_lon(location->longitude);
    data.__set_alt(location->altitude);
    data.__set_horizontalAccuracy(location->horizontalAccuracy);
    data.__set_verticalAccuracy(location->verticalAccuracy);
  }
  data.__set_runs(runDataForEvents(events));
  data.__set_rev(Manager::deviceHardware());
  return data;
}

// ---- Requests ----

std::optional<platform::URLRequest> MMBroadcaster::URLRequestForEvents(
    const std::vector<MedioraTrackedEvent>& events) {
  // "v2z" sends raw compressed bytes, and an unset type or "v2m" sends them Base64-encoded. Any
  // other value, an empty one included, falls back to the version-1 property-list upload.
  const auto type = Manager::stringForKey("MMBroadcastType");
  std::optional<platform::URLRequest> request;
  if (type == "v2z") {
    request = compressedURLRequestForEvents(events, false);
  } else if (!type || *type == "v2m") {
    request = compressedURLRequestForEvents(events, true);
  } else {
    request = V1_URLRequestForEvents(events);
  }
  if (request) Manager::logInternal("contacting tracking server at: " + request->url());
  return request;
}

std::optional<platform::URLRequest> MMBroadcaster::compressedURLRequestForEvents(
    const std::vector<MedioraTrackedEvent>& events, bool dataIsMIME64) {
  const auto url = broadcastURL();
  if (!url) {
    Manager::log("no tracking server address");
    return std::nullopt;
  }
  auto& manager = Manager::sharedInstance();
  // The record is Thrift-encoded, then compressed with zlib's one-shot compress into a buffer of
  // compressBound size. That size fits any input, and the buffer is cut to the real length once
  // compressed.
  const std::string serialized = encode(broadcastDataForEvents(events));
  uLongf compressedLength = compressBound(static_cast<uLong>(serialized.size()));
  std::string compressed(compressedLength, '\0');
  const int status = compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedLength,
                              reinterpret_cast<const Bytef*>(serialized.data()),
                              static_cast<uLong>(serialized.size()));
  if (status != Z_OK) {
    Manager::logInternal(
        status == Z_MEM_ERROR ? "Can't serialize event data. Error is NOT ENOUGH MEMORY."
        : status == Z_BUF_ERROR
            ? "Can't serialize event data. Error is NOT ENOUGH ROOM IN OUTPUT BUFFER."
            : "Can't serialize event data. Unknown error.");
    return std::nullopt;
  }
  compressed.resize(compressedLength);

  std::string version(Manager::versionString());
  // The version ends in a flag: D whenever broadcast debug is on, whatever the data form;
  // otherwise M for Base64 data or Z for raw bytes.
  version += Manager::broadcastDebugEnabled() ? "D" : dataIsMIME64 ? "M" : "Z";
  std::string body;
  appendTextPart(body, "v", version);
  appendTextPart(body, "b", std::to_string(Manager::buildNumber()));
  appendTextPart(body, "tok", broadcastClientToken());
  appendTextPart(body, "sys", Manager::deviceSystemName());
  appendTextPart(body, "sysv", Manager::deviceSystemVersion());
  appendTextPart(body, "dev", manager.md5DeviceID());
  appendTextPart(body, "model", Manager::deviceModel());
  appendTextPart(body, "app", manager.appID());
  appendTextPart(body, "appv", manager.appVersion());
  appendTextPart(body, "appTok", manager.appToken());
  appendTextPart(body, "devTok", manager.deviceToken());
  if (dataIsMIME64) {
    const std::string text = codec::base64Encoding(
        std::span(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()), 0);
    Manager::logInternal("run data - serializedLength = " + std::to_string(serialized.size()) +
                         ", compressedLength = " + std::to_string(compressed.size()) +
                         ", mime64CompressedData = " + std::to_string(text.size()));
    appendTextPart(body, "data", text);
  } else {
    Manager::logInternal("run data - serializedLength = " + std::to_string(serialized.size()) +
                         ", compressedLength = " + std::to_string(compressed.size()));
    // The raw-bytes part is written by hand with its own trailer, ahead of the closing boundary
    // that multipartRequest appends.
    body += "--";
    body += kBroadcastBoundary;
    body +=
        "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    body += compressed;
    // The tracking server reads this trailer (the boundary line inside "\r\n--%@--\r\n")
    // before the closing line.
    body += "\r\n----";
    body += kBroadcastBoundary;
    body += "\r\n--\r\n";
  }
  return multipartRequest(*url, std::move(body));
}

std::optional<platform::URLRequest> MMBroadcaster::V1_URLRequestForEvents(
    const std::vector<MedioraTrackedEvent>& events) {
  const auto url = broadcastURL();
  if (!url) {
    Manager::log("no tracking server address");
    return std::nullopt;
  }
  auto& manager = Manager::sharedInstance();
  // Each event's dictionary form receives the broadcast type, or "" when it is unset.
  const std::string type = Manager::stringForKey("MMBroadcastType").value_or("");
  platform::Array dictionaries;
  dictionaries.reserve(events.size());
  for (const auto& event : events)
    dictionaries.push_back(platform::Value(event.dictionaryRepresentation(type)));
  std::string body;
  appendTextPart(body, "vers", std::string("1.0"));
  appendTextPart(body, "clientToken", broadcastClientToken());
  appendTextPart(body, "appID", manager.appID());
  appendTextPart(body, "appVersion", manager.appVersion());
  appendTextPart(body, "deviceID", Manager::deviceID());
  appendTextPart(body, "deviceModel", Manager::deviceModel());
  appendTextPart(body, "deviceSystemName", Manager::deviceSystemName());
  appendTextPart(body, "deviceSystemVersion", Manager::deviceSystemVersion());
  appendTextPart(body, "runCount", std::to_string(manager.runCount()));
  // All events travel as one property-list text in a single part.
  appendTextPart(body, "eventsData",
                 platform::oldStylePropertyListText(platform::Value(std::move(dictionaries))));
  auto request = multipartRequest(*url, std::move(body));
  Manager::logInternal("contacting tracking server at: " + *url);
  Manager::logInternal("tracking server post: " + request.httpBody());
  if (Manager::logDebugEnabled()) {
    Manager::logDebug("uploading events:");
    for (const auto& event : events) Manager::logDebug(event.loggingDescription());
  }
  return request;
}

// ---- Sending ----

std::optional<platform::URLRequest> MMBroadcaster::beginUpload(
    const std::vector<MedioraTrackedEvent>& events) {
  // Refuses while an upload holds the slot, including after a shutdown reply. A built request
  // takes the slot (available_ false), and a missing one leaves it free.
  if (!available_) return std::nullopt;
  auto request = URLRequestForEvents(events);
  available_ = !request;
  if (request) {
    // Records each event's row, ID text, run and run-start flag, so that a reply naming event IDs
    // can be mapped back to database rows.
    carried_.emplace();
    carried_->reserve(events.size());
    for (const auto& event : events)
      carried_->push_back({event.dbID, std::to_string(event.eventID), event.runID,
                           event.isRunEvent()});
  }
  return request;
}

void MMBroadcaster::sendEvents(const std::vector<MedioraTrackedEvent>& events) {
  auto request = beginUpload(events);
  if (!request) return;
  connection_ = platform::URLConnection::connectionWithRequest(*request, this);
  // Without a connection, the upload state is undone so that the next call can try again.
  if (!connection_) {
    Manager::logInternal("can't create a connection for " + request->url() + ".");
    Manager::logDebug("server connection could not be established.");
    carried_.reset();
    available_ = true;
    return;
  }
  // The connection reports back through this object's delegate methods, which append to this
  // buffer.
  receivedData_.emplace();
}

void MMBroadcaster::sendEventsSynchronously(const std::vector<MedioraTrackedEvent>& events,
                                            std::chrono::milliseconds deadline) {
  // A taken slot with no connection means a reply shut tracking down, so nothing is sent.
  if (!available_) {
    if (!connection_) {
      Manager::log("skipping the synchronous broadcast of " + std::to_string(events.size()) +
                   " events - the tracking server shut tracking down");
      return;
    }
    // The events in flight are among these; waiting for that reply as well could hold the
    // caller (the app's exit) twice as long.
    Manager::log("cancelling the upload in flight: the synchronous broadcast of " +
                 std::to_string(events.size()) + " events takes its place");
    cancelUpload();
  }
  auto request = beginUpload(events);
  if (!request) return;
  platform::Error error;
  // Blocks until the deadline with the reply capped at kMaxReplyBytes; a reply that arrives goes
  // through the same handling as an asynchronous one.
  const auto reply = platform::URLConnection::sendSynchronousRequest(*request, nullptr, &error,
                                                                     kMaxReplyBytes, deadline);
  if (!reply) {
    Manager::logInternal("-sendEventsSynchronously: failed with error: '" +
                         error.localizedDescription() + "'");
    Manager::logDebug("Could not send events to server.");
    carried_.reset();
    available_ = true;
    return;
  }
  processReceivedData(*reply);
}

void MMBroadcaster::didReceiveResponse(platform::URLConnection&, const platform::URLResponse&) {
  // Each response restarts the buffer, so only data after the latest response is kept.
  receivedData_.emplace();
}

void MMBroadcaster::didReceiveData(platform::URLConnection& connection, std::string_view data) {
  // Data arriving with no buffer, as after a failure or cancel, is dropped.
  if (!receivedData_) return;
  // The buffer never exceeds kMaxReplyBytes, so the subtraction cannot wrap. For example, with a
  // cap of 1000 and 900 bytes held, a 101-byte chunk cancels the upload.
  if (data.size() > kMaxReplyBytes - receivedData_->size()) {
    connection.cancel();
    Manager::logInternal("server connection failed! the reply is larger than " +
                         std::to_string(kMaxReplyBytes) + " bytes");
    uploadFailed();
    return;
  }
  *receivedData_ += data;
}

void MMBroadcaster::didFinishLoading(platform::URLConnection&) {
  // A missing buffer is handled as an empty reply, which then fails every check and frees the
  // slot.
  std::string data = receivedData_ ? std::move(*receivedData_) : std::string();
  receivedData_.reset();
  // The connection is let go of after this callback, not inside it.
  platform::RunLoop::current().releaseLater(
      std::shared_ptr<platform::URLConnection>(std::move(connection_)));
  processReceivedData(data);
}

void MMBroadcaster::didFailWithError(platform::URLConnection&, const platform::Error& error) {
  // The failing URL text is appended only when the error carries it.
  const auto failing = error.userInfo.find("NSErrorFailingURLStringKey");
  Manager::logInternal("server connection failed! Error - " + error.localizedDescription() + " " +
                       (failing == error.userInfo.end() ? std::string() : failing->second));
  uploadFailed();
}

void MMBroadcaster::cancelUpload() {
  // Drops every piece of upload state and frees the slot; this runs both at run-loop teardown and
  // before a synchronous upload replaces one in flight.
  if (connection_) {
    connection_->cancel();
    connection_.reset();
  }
  receivedData_.reset();
  carried_.reset();
  available_ = true;
}

void MMBroadcaster::uploadFailed() {
  receivedData_.reset();
  carried_.reset();
  // This can be reached from inside the connection's own callback (didReceiveData), so the
  // connection is released later rather than destroyed here.
  if (connection_)
    platform::RunLoop::current().releaseLater(
        std::shared_ptr<platform::URLConnection>(std::move(connection_)));
  Manager::logDebug("could not send events to server");
  available_ = true;
}

// ---- Replies ----

std::vector<std::int64_t> MMBroadcaster::confirmedRows(
    const std::vector<std::string>& acknowledged) const {
  // Returns the database rows to mark as sent. First come the non-start events whose IDs were
  // acknowledged, then the run-start rows of runs left with no unacknowledged event. For example,
  // run 4 has start row 10 and event rows 11 (ID "a") and 12 (ID "b"). Acknowledging a and b gives
  // 11, 12, 10; acknowledging only a gives 11 and keeps 10.
  std::vector<std::int64_t> rows;
  if (!carried_) return rows;
  const std::set<std::string, std::less<>> ids(acknowledged.begin(), acknowledged.end());
  // Runs with a carried event left unconfirmed keep their start row: it opens the run
  // when the rest is sent again.
  std::set<std::uint32_t> openRuns;
  for (const auto& row : *carried_) {
    if (row.isRunStart) continue;
    if (ids.contains(row.eventID)) {
      rows.push_back(row.dbID);
    } else {
      openRuns.insert(row.runID);
    }
  }
  // With nothing confirmed, nothing is marked, not even a start row whose run carried no other
  // event.
  if (rows.empty()) return rows;
  for (const auto& row : *carried_) {
    if (row.isRunStart && !openRuns.contains(row.runID)) rows.push_back(row.dbID);
  }
  return rows;
}

void MMBroadcaster::processReceivedData(std::string_view data) {
  // carried_ is the upload this reply answers (nothing for a reply of no upload); it ends
  // with the reply.
  struct EndOfReply {
    std::optional<std::vector<CarriedRow>>& slot;
    ~EndOfReply() { slot.reset(); }
  } endOfReply{carried_};
  auto& manager = Manager::sharedInstance();
  // The text form serves only the fixed-reply checks; the Thrift decode below reads the raw bytes.
  const std::string text = latin1ToUTF8(data);
  if (text == "You're good") {
    available_ = true;
    return;
  }
  if (!text.empty() && text.front() == '<') {
    Manager::logDebugOrInternal("received an unexpected HTML response from the tracking server: " +
                                text);
    available_ = true;
    return;
  }
  const auto reply = decode<thrift::ECActionResponse>(data);
  // A reply without a nonempty broadcastURL is not handled as an action response, so none of its
  // other fields are applied.
  if (!reply || !reply->__isset.broadcastURL || reply->broadcastURL.empty()) {
    Manager::logDebugOrInternal("did not receive an ECActionResponse object from the server");
    available_ = true;
    return;
  }
  if (reply->__isset.shutdown) {
    // A shutdown return skips setting available_, so every later beginUpload refuses and
    // synchronous sends are skipped.
    manager.setShutdown(reply->shutdown);
    // A shut-down device uploads nothing more in this process.
    if (reply->shutdown) return;
  }
  // An upload's own reply marks rows through confirmedRows, with ad and plain event IDs in one
  // list. A reply with no carried upload marks by event ID instead.
  if (carried_) {
    std::vector<std::string> acknowledged;
    if (reply->__isset.receivedEvents) acknowledged = reply->receivedEvents;
    if (reply->__isset.receivedAdEvents) {
      acknowledged.insert(acknowledged.end(), reply->receivedAdEvents.begin(),
                          reply->receivedAdEvents.end());
    }
    manager.markRowsAsBroadcast(confirmedRows(acknowledged));
  } else {
    if (reply->__isset.receivedEvents && !reply->receivedEvents.empty())
      manager.markEventsAsBroadcast(reply->receivedEvents);
    if (reply->__isset.receivedAdEvents && !reply->receivedAdEvents.empty())
      manager.markEventsAsBroadcast(reply->receivedAdEvents);
  }
  if (reply->__isset.minBroadcastInterval)
    manager.setBroadcastInterval(reply->minBroadcastInterval);
  if (acceptableBroadcastURL(reply->broadcastURL)) {
    Manager::setString("MMTrackingServerURL", reply->broadcastURL);
  } else {
    Manager::logDebugOrInternal("ignoring a tracking server address that is not http or https: " +
                                reply->broadcastURL);
  }
  // Empty strings are ignored, so a reply cannot blank a stored token.
  if (reply->__isset.clientToken && !reply->clientToken.empty())
    setBroadcastClientToken(reply->clientToken);
  if (reply->__isset.appTok && !reply->appTok.empty()) manager.setAppToken(reply->appTok);
  if (reply->__isset.devTok && !reply->devTok.empty()) manager.setDeviceToken(reply->devTok);
  if (reply->__isset.debugMessage && !reply->debugMessage.empty())
    Manager::logDebugOrInternal("tracking server response: " + reply->debugMessage);
  // An empty message announces no version: stored, it would read as an update with
  // nothing to say.
  if (reply->__isset.userMessage && !reply->userMessage.empty()) {
    Manager::logDebugOrInternal("latest version available: " + reply->userMessage);
    manager.recordVersionMessage(reply->userMessage, reply->__isset.userMessageURL
                                                         ? std::optional(reply->userMessageURL)
                                                         : std::nullopt);
  }
  // Ad instructions are dropped, with a log line, when no handler has been set.
  if (reply->__isset.adInstructions) {
    if (const auto& handler = adInstructionsHandler()) {
      handler(reply->adInstructions);
    } else {
      Manager::logDebugOrInternal("no ad cache to take " +
                                  std::to_string(reply->adInstructions.size()) +
                                  " ad instructions; dropped");
    }
  }
  // Reached only by a decoded action response that did not shut tracking down.
  manager.recordBroadcastSuccess();
  Manager::logDebugOrInternal("successfully sent events to server");
  available_ = true;
}

}  // namespace ads::mediora
