// The built-in page-side script of the bridge ("mmbridge.js"), written beside every ad page.
#include "ads/mediora/mm_js_bridge.h"

namespace ads::mediora {
namespace {

// Values go through encodeURIComponent: the app reads arguments as UTF-8 percent escapes.
// A batch escapes each queued command once more, so that its "?", "&" and "=" stay inside
// one argument name; the app unescapes the name, then the command's own arguments.
constexpr std::string_view kCoreScript = R"JS((function () {
  if (typeof window.$ !== 'function') {
    window.$ = function (id) { return document.getElementById(id); };
  }
  if (typeof window.console !== 'object' || window.console === null) window.console = {};
  if (typeof console.log !== 'function') console.log = function () {};
  if (typeof console.error !== 'function') console.error = function () {};
})();

function _mm_escape(value) {
  return encodeURIComponent(String(value));
}

// Through the view's command channel where there is one: a navigation refused while the
// page is still being parsed would stop the rest of the page from loading.
function call_MMBridgeFunc(text) {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.tessivaneCommand) {
    handlers.tessivaneCommand.postMessage('mmbridge:' + text);
  } else {
    document.location = 'mmbridge:' + text;
  }
}

// Commands that leave the ad go as a navigation: only a navigation carries the person's tap
// that asked for it, and the app follows them only for a tap.
function _mm_navigateTo(text) {
  document.location = 'mmbridge:' + text;
}

var _mm_trackingQueue = [];
var _mm_trackingTimer = null;

function queueTrackingEvent(type, key, val) {
  var text = type;
  var hasKey = key !== undefined && key !== null;
  var hasVal = val !== undefined && val !== null;
  if (hasKey || hasVal) text += '?';
  if (hasKey) text += 'key=' + _mm_escape(key);
  if (hasKey && hasVal) text += '&';
  if (hasVal) text += 'val=' + _mm_escape(val);
  _mm_trackingQueue.push(text);
  if (_mm_trackingQueue.length === 1) {
    _mm_trackingTimer = setTimeout(sendQueuedTrackingEvents, 100);
  }
}

// The queued values as one batch command ("" when none), taken off the queue. The app
// also takes them itself just before the page is left: a page that is going away may not
// change its location any more.
function _mm_takeQueuedTrackingEvents() {
  if (_mm_trackingTimer !== null) {
    clearTimeout(_mm_trackingTimer);
    _mm_trackingTimer = null;
  }
  if (_mm_trackingQueue.length === 0) return '';
  var items = [];
  for (var i = 0; i < _mm_trackingQueue.length; i++) items.push(_mm_escape(_mm_trackingQueue[i]));
  _mm_trackingQueue = [];
  return 'batchedEvents?' + items.join('&');
}

function sendQueuedTrackingEvents() {
  var batch = _mm_takeQueuedTrackingEvents();
  if (batch) call_MMBridgeFunc(batch);
}

function _unsupported() {
  alert('MMBridge/WebApp is not supported!');
}

// A holder of a page callback that the app calls through set() once the bridge is up.
function _mm_callbackHolder() {
  return {
    callback: null,
    init: function (func) { this.callback = func; },
    set: function () {
      if (Device.available && typeof this.callback === 'function') {
        this.callback.apply(this, arguments);
      }
    }
  };
}

// The same for a value the page asks the app for with get().
function _mm_valueHolder(request) {
  var holder = _mm_callbackHolder();
  holder.get = function () { call_MMBridgeFunc(request); };
  return holder;
}

var Device = {
  available: false,
  bridgeVersion: null,
  model: null,
  version: null,
  uuid: null,
  initCallback: null,
  _initCallbackRan: false,
  _unloadInstalled: false,
  _timestamps: false,

  init: function (bridgeVersion, model, version, uuid) {
    Device.bridgeVersion = bridgeVersion;
    Device.model = model;
    Device.version = version;
    Device.uuid = uuid;
    Device.available = true;
    if (!Device._unloadInstalled) {
      Device._unloadInstalled = true;
      var pageUnload = window.onunload;
      window.onunload = function (event) {
        if (typeof pageUnload === 'function') pageUnload.call(window, event);
        sendQueuedTrackingEvents();
      };
    }
    if (!Device._initCallbackRan && typeof Device.initCallback === 'function') {
      Device._initCallbackRan = true;
      Device.initCallback();
    }
  },

  launchYoutube: function (url) { _mm_navigateTo('launchYoutube?url=' + _mm_escape(url)); },
  log: function (message) { call_MMBridgeFunc('log?message=' + _mm_escape(message)); },
  exec: function (command) {
    try {
      call_MMBridgeFunc(command);
    } catch (e) {
      alert("Error executing command '" + command + "'.");
    }
  },
  vibrate: function () { call_MMBridgeFunc('vibrate'); },
  sendTimestamps: function (flag) {
    Device._timestamps = (typeof flag === 'boolean') ? flag : true;
  },
  _timestampSuffix: function () {
    if (!Device._timestamps) return '';
    return '&_MM_Timestamp=' + Math.floor(new Date().getTime() / 1000);
  },
  dismissAd: function () { call_MMBridgeFunc('dismissAd'); },
  expandAd: function () { call_MMBridgeFunc('expandAd'); },
  launchApp: function (appURL, alternateID) {
    _mm_navigateTo('launchApp?appURL=' + _mm_escape(appURL) +
                      '&alternateID=' + _mm_escape(alternateID));
  },
  playVideo: function (videoURL, videoKey) {
    var text = 'playVideo?videoURL=' + _mm_escape(videoURL);
    if (videoKey !== undefined && videoKey !== null) text += '&videoKey=' + _mm_escape(videoKey);
    call_MMBridgeFunc(text);
  },
  playsound: function (name) {
    if (!Device.available) {
      setTimeout(function () { Device.playsound(name); }, 500);
      return;
    }
    call_MMBridgeFunc('playsound?file=' + _mm_escape(name));
  },
  sendData: function (object, duration) {
    var pairs = [];
    for (var name in object) {
      if (Object.prototype.hasOwnProperty.call(object, name)) {
        pairs.push(_mm_escape(name) + '=' + _mm_escape(object[name]));
      }
    }
    var text = 'sendData?' + pairs.join('&');
    if (typeof duration === 'number') text += '&MMUserDuration=' + duration;
    call_MMBridgeFunc(text + Device._timestampSuffix());
  },
  observeAccel: function (start, freq) { Device.Acceleration.observe(start, freq); }
};

Device.DeviceID = _mm_valueHolder('getDeviceID');
Device.SDKVersion = _mm_valueHolder('getSDKVersion');
Device.BatteryLevel = _mm_valueHolder('getBatteryLevel');
Device.Location = _mm_valueHolder('getloc');
Device.Orientation = _mm_valueHolder('initOrientation');
Device.Orientation.angle = 0;
Device.Orientation.init = function (func) {
  this.callback = func;
  call_MMBridgeFunc('initOrientation');
};
Device.Orientation.set = function (angle) {
  this.angle = angle;
  if (Device.available && typeof this.callback === 'function') this.callback(angle);
};

Device.AdData = {
  adID: _mm_valueHolder('getAdID'),
  onExpandStart: _mm_callbackHolder(),
  onExpandComplete: _mm_callbackHolder(),
  onCollapseStart: _mm_callbackHolder(),
  onCollapseComplete: _mm_callbackHolder()
};

Device.Acceleration = {
  accelX: 0, accelY: 0, accelZ: 0,
  rollingX: 0, rollingY: 0, rollingZ: 0,
  updateFreq: 1 / 40,
  shakeThreshold: 2.0,
  filteringFactor: 0.1,
  callback: null,
  shakeCallback: null,
  _callback: function (x, y, z, rx, ry, rz) {
    var a = Device.Acceleration;
    a.accelX = x; a.accelY = y; a.accelZ = z;
    a.rollingX = rx; a.rollingY = ry; a.rollingZ = rz;
    if (typeof a.callback === 'function') a.callback(x, y, z, rx, ry, rz);
  },
  observe: function (start, freq) {
    var on = (typeof start === 'boolean') ? start : true;
    if (typeof freq === 'number') this.updateFreq = (freq === 0) ? 1 / 40 : freq;
    call_MMBridgeFunc('getaccel?start=' + on + '&freq=' + this.updateFreq +
                      '&filteringFactor=' + this.filteringFactor +
                      '&shakeThreshold=' + this.shakeThreshold);
  }
};

Device.trackingEvent = {
  setString: function (key, value) { queueTrackingEvent('setTrackingEventString', key, value); },
  setNumber: function (key, number) { queueTrackingEvent('setTrackingEventNumber', key, number); },
  setValue: function (key, value) {
    if (typeof value === 'number') this.setNumber(key, value);
    else this.setString(key, value);
  },
  setValues: function (object) {
    for (var key in object) {
      if (!Object.prototype.hasOwnProperty.call(object, key)) continue;
      var value = object[key];
      if (typeof value === 'string' || typeof value === 'number') this.setValue(key, value);
    }
  },
  setDurationForKey: function (key, duration) {
    queueTrackingEvent('setDurationForKey', key, duration);
  },
  startTimerForKey: function (key) { queueTrackingEvent('startTimerForKey', key); },
  endTimerForKey: function (key) { queueTrackingEvent('endTimerForKey', key); },
  incrementKey: function (key) { queueTrackingEvent('incrementKey', key); }
};

var MMBridge = Device;
window.Device = Device;
window.MMBridge = Device;
)JS";

}  // namespace

// Returns a view of kCoreScript, a constexpr literal with static storage duration, so the view
// stays valid for the whole run and nothing is copied until a caller builds a string from it.
// coreJS falls back to this text when the user-defaults value "MMJSBridgeCoreJS" is not set, and
// ad pages load that result as "mmbridge.js". The bridge's replies and its start-up script call
// functions this text defines, such as Device.init and the set() of each Device holder. Renaming
// any of them, or the "batchedEvents" command the tracking queue sends, leaves those replies with
// nothing to call.
std::string_view MMJSBridge::builtInCoreJS() {
  return kCoreScript;
}

}  // namespace ads::mediora
