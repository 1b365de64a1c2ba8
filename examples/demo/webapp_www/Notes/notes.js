// Harbour Notes: keeps a note in the app's Documents folder through the File command,
// reads it back, and writes to the app's log through DebugConsole. Every answer of the
// app is shown as one line of the page.

var WebApp = {queue: {ready: true}};

// Set once every step has been answered: until then, a tour of the app waits for this page.
window.tourReady = false;

// Calls a command of the app: gap://Class.method/arg1/arg2..., through the app's command
// channel where there is one (a navigation refused while the page is still being parsed
// would stop the rest of the page from loading).
function gap(command, args) {
  var url = 'gap://' + command + '/' + args.map(encodeURIComponent).join('/');
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.tessivaneCommand) handlers.tessivaneCommand.postMessage(url);
  else location.href = url;
}

function show(text) {
  var item = document.createElement('li');
  item.textContent = text;
  document.getElementById('answers').appendChild(item);
}

// Each answer starts the next step once the current navigation is over.
function then(step) {
  setTimeout(step, 0);
}

var note = 'Ferry to Skelmore at 09:40 \u2013 bring the chart';
var steps = [];
var question = '';  // what the pending yes-or-no answer is about
function next() {
  var step = steps.shift();
  if (step) then(step); else { show('done'); window.tourReady = true; }
}

navigator.fileMgr = {
  writer_oncomplete: function(name, bytes) { show('wrote ' + bytes + ' bytes to ' + name); next(); },
  writer_onerror: function(name, bytes) { show('could not write ' + name + ' (' + bytes + ')'); next(); },
  reader_onloadstart: function(name) {},
  reader_onload: function(name, text) { show('read back: ' + decodeURIComponent(text)); next(); },
  successCallback: function(ok) { show(question + ': ' + (ok ? 'yes' : 'no')); next(); }
};

steps = [
  function() { gap('File.write', ['notes.txt', note, 'false']); },
  function() { question = 'note exists'; gap('File.testFileExists', ['notes.txt']); },
  function() { gap('File.readFile', ['notes.txt']); },
  function() { question = 'note deleted'; gap('File.deleteFile', ['notes.txt']); },
  function() { question = 'note still there'; gap('File.testFileExists', ['notes.txt']); },
  function() { gap('DebugConsole.log', ['Harbour Notes went through its steps']); show('logged to the app'); next(); }
];

// The app publishes DeviceInfo once the page has loaded.
function start() {
  if (!window.DeviceInfo) { setTimeout(start, 20); return; }
  show('bridge version ' + DeviceInfo.gap);
  next();
}
window.onload = start;
