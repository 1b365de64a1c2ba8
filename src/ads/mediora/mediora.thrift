// The records the Mediora client exchanges with its servers, each one bare struct in the
// binary protocol (strict read and write off, no message envelope):
//   - the tracking upload, one BroadcastData (Runs holding Events and AdEvents);
//   - the tracking server's reply, one ECActionResponse;
//   - the ad server's reply, one MMSlotZeroResponse listing MMAdDownloads.
//
// Every field is optional: a field is written only when it is set, zeros included, and a
// record that lacks any field still reads. Dates are text in the form
// "yyyy-MM-dd'T'HH:mm:ssZ". Fields marked "not filled" are never set by this client but
// are read when a peer sends them.
//
// The C++ code is generated at build time (thrift --gen cpp:no_skeleton) and never
// checked in; mediora_descriptions.py writes each record's description from this file.

namespace cpp ads.mediora.thrift

struct MMStringData {
  1: optional string key,
  2: optional string value,
}

struct MMNumberData {
  1: optional string key,
  2: optional double value,
}

// One link of an ad event: its number within the event, the URL and how often it was
// visited.
struct MMAdEventURL {
  1: optional i16 id,
  2: optional string url,
  3: optional i16 visitCount,
}

// One visit to a link of an ad: the link's number, the seconds spent there and when the
// visit began.
struct MMAdEventBreadcrumb {
  1: optional i16 urlID,
  2: optional double duration,
  3: optional string viewStart,
}

// One tracked application event.
struct Event {
  1: optional string eventID,
  2: optional string key,
  3: optional string time,
  4: optional i32 conn,
  5: optional i16 countHr,    // not filled
  6: optional i16 countDay,   // not filled
  7: optional i16 countMon,   // not filled
  8: optional double lat,
  9: optional double lon,
  10: optional double alt,
  11: optional i16 uCount,
  12: optional i16 uDur,
  13: optional map<string, string> uDict,
  14: optional double horizontalAccuracy,
  15: optional double verticalAccuracy,
  16: optional list<MMStringData> stringValues,
  17: optional list<MMNumberData> numericValues,
  18: optional list<MMNumberData> durationValues,
  19: optional double direction,           // not filled
  20: optional double directionAccuracy,   // not filled
}

// One tracked event of an ad.
struct AdEvent {
  1: optional string eventID,
  2: optional string key,
  3: optional string time,
  4: optional string adID,
  5: optional i32 conn,
  6: optional double lat,
  7: optional double lon,
  8: optional double alt,
  9: optional i16 uCount,
  10: optional i16 uDur,
  11: optional map<string, string> uDict,
  12: optional double horizontalAccuracy,
  13: optional double verticalAccuracy,
  14: optional map<string, i16> urlCounts,   // not filled
  15: optional i32 adExit,
  16: optional i16 countHr,    // not filled
  17: optional i16 countDay,   // not filled
  18: optional i16 countMon,   // not filled
  19: optional list<MMStringData> stringValues,
  20: optional list<MMNumberData> numericValues,
  21: optional list<MMAdEventBreadcrumb> breadcrumbs,
  22: optional list<MMAdEventURL> visitedAdEventLinks,
  23: optional list<MMNumberData> durationValues,
  24: optional double direction,           // not filled
  25: optional double directionAccuracy,   // not filled
  26: optional string adSlotName,
  27: optional string adVersion,
  28: optional string adChildAdID,
  29: optional string adParentAdID,
  30: optional i16 adIsAClone,
}

// One application run, launch to termination, and its events.
struct Run {
  1: optional string id,
  2: optional string appVersion,
  3: optional i64 interval,
  4: optional string start,
  5: optional i16 dur,
  6: optional bool abEnd,
  7: optional bool first,
  8: optional bool firstHr,
  9: optional bool firstDay,
  10: optional bool firstMon,
  11: optional i16 countHr,
  12: optional i16 countDay,
  13: optional i16 countMon,
  14: optional list<AdEvent> adEvents,
  15: optional list<Event> events,
  16: optional string systemVersion,
  17: optional string rev,
}

// The tracking upload.
struct BroadcastData {
  1: optional string time,
  2: optional bool locTrOn,
  3: optional bool locSrvOn,
  4: optional double lat,
  5: optional double lon,
  6: optional double alt,
  7: optional double horizontalAccuracy,
  8: optional double verticalAccuracy,
  9: optional list<Run> runs,
  10: optional string rev,
}

// The tracking server's reply to an upload.
struct ECActionResponse {
  1: optional list<string> receivedEvents,
  2: optional list<string> receivedAdEvents,
  3: optional i32 minBroadcastInterval,
  4: optional string broadcastURL,
  5: optional string clientToken,
  6: optional string appTok,
  7: optional string devTok,
  8: optional string debugMessage,
  9: optional string userMessage,
  10: optional string userMessageURL,
  11: optional bool shutdown,
  12: optional bool kill,                   // not acted on
  13: optional bool dcEnabled,              // not acted on
  14: optional list<string> receivedRuns,   // not acted on
  15: optional list<string> adInstructions,
}

struct MMAdUpdate {
  1: optional i16 adVersion,
  2: optional string updateBundleURL,
}

struct MMAdControl {
  1: optional string adControl,
}

// One ad offered for download.
struct MMAdDownload {
  1: optional string adID,
  2: optional i16 adVersion,
  3: optional string bundleURL,
  4: optional list<MMAdUpdate> updates,     // read, not used
  5: optional string adControlPlist,
  6: optional MMAdControl adControl,        // read, not used
}

// The ad server's reply.
struct MMSlotZeroResponse {
  1: optional list<MMAdDownload> adDownloads,
}
