/*
 * Common machinery of every adapter. Runs inside the adapter wrapper, where `this` is the page's
 * `Quellora` object and `Host` is the native bridge (`Host.post(name, value)`, `Host.log(text)`).
 *
 * An adapter script, which runs right after this one in the same scope, describes its service by
 * changing `adapter`:
 *   adapter.title                  the service's title (a string), or null to leave it to the page
 *   adapter.controls[identifier]   a function performing a command: "playPause", "nextSong",
 *                                  "previousSong", "likeSong", "dislikeSong"
 *   adapter.song()                 {title, artist, album, artwork} of what plays now, or null
 *   adapter.playbackState()        0 stopped, 1 playing, 2 paused
 *   adapter.review()               0 none, 1 liked, 2 disliked
 *   adapter.station()              the station's title, or null
 * Without an adapter of its own a page's main frame is followed through its media elements and the
 * standard Media Session metadata and action handlers, whenever the page sets them.
 */
var quellora = this;
var isMainFrame = window === window.top;

// Messages from the adapter's code name its file.
var adapterRecord = typeof __quelloraAdapter === 'object' && __quelloraAdapter;
if (adapterRecord && adapterRecord.name) {
  var bridge = Host;
  Host = {
    post: function (name, value) { bridge.post(name, value); },
    log: function (text) { bridge.log(adapterRecord.name + ': ' + text); }
  };
}
var kCommands = ['playPause', 'nextSong', 'previousSong', 'likeSong', 'dislikeSong'];
var kPollInterval = 500;

function post(name, value) {
  Host.post(name, value === undefined || value === null ? '' : String(value));
}

// Action handlers the page gives the Media Session, recorded as it sets or clears them (this
// script runs before any of the page's own); the commands follow at once.
var mediaSessionHandlers = {};
var handlersChanged = function () {};
(function recordMediaSessionHandlers() {
  var session = navigator.mediaSession;
  if (!session || !session.setActionHandler || session.__quelloraRecorded) return;
  var setActionHandler = session.setActionHandler.bind(session);
  session.setActionHandler = function (action, handler) {
    var result = setActionHandler(action, handler);
    mediaSessionHandlers[action] = typeof handler === 'function' ? handler : null;
    handlersChanged();
    return result;
  };
  Object.defineProperty(session, '__quelloraRecorded', {value: true});
})();

function mediaElements() {
  return Array.prototype.slice.call(document.querySelectorAll('audio, video'));
}

function activeMediaElement() {
  var elements = mediaElements();
  for (var i = 0; i < elements.length; i++) {
    if (!elements[i].paused) return elements[i];
  }
  for (var j = 0; j < elements.length; j++) {
    if (elements[j].currentTime > 0) return elements[j];
  }
  return elements[0] || null;
}

function runMediaSessionAction(action) {
  var handler = mediaSessionHandlers[action];
  if (!handler) return false;
  handler({action: action});
  return true;
}

var defaultControls = {
  playPause: function () {
    var element = activeMediaElement();
    var playing = element && !element.paused;
    if (runMediaSessionAction(playing ? 'pause' : 'play')) return;
    if (!element) return;
    if (playing) element.pause(); else element.play();
  },
  nextSong: function () { runMediaSessionAction('nexttrack'); },
  previousSong: function () { runMediaSessionAction('previoustrack'); }
};

function defaultControlAvailable(identifier) {
  // A child frame (an advertisement, say) never stands for the service.
  if (!isMainFrame) return false;
  switch (identifier) {
    case 'playPause': return mediaElements().length > 0 || !!mediaSessionHandlers.play;
    case 'nextSong': return !!mediaSessionHandlers.nexttrack;
    case 'previousSong': return !!mediaSessionHandlers.previoustrack;
    default: return false;
  }
}

var adapter = {
  title: null,
  controls: {},
  song: function () {
    if (!isMainFrame) return null;
    var session = navigator.mediaSession;
    var metadata = session && session.metadata;
    if (!metadata || !metadata.title) return null;
    var artwork = metadata.artwork && metadata.artwork.length ? metadata.artwork[metadata.artwork.length - 1].src : '';
    return {title: metadata.title, artist: metadata.artist, album: metadata.album, artwork: artwork};
  },
  playbackState: function () {
    if (!isMainFrame) return 0;
    var element = activeMediaElement();
    if (!element) return 0;
    if (!element.paused) return 1;
    return element.currentTime > 0 ? 2 : 0;
  },
  review: function () { return 0; },
  station: function () { return null; }
};

function controlFor(identifier) {
  if (adapter.controls[identifier]) return adapter.controls[identifier];
  if (defaultControlAvailable(identifier)) return defaultControls[identifier];
  return null;
}

function runCommand(identifier) {
  var control = controlFor(identifier);
  if (!control) return;
  try {
    control();
  } catch (e) {
    Host.log('Command ' + identifier + ' failed: ' + e);
  }
}

kCommands.forEach(function (identifier) {
  quellora[identifier] = function () { runCommand(identifier); };
});

// What was last reported, so that only changes are posted.
var reported = null;

function songKey(song) {
  return song ? [song.title, song.artist, song.album, song.artwork].join('\u0000') : '';
}

function report() {
  var state = {
    playback: adapter.playbackState(),
    song: adapter.song(),
    review: adapter.review(),
    station: adapter.station()
  };
  var enabled = kCommands.filter(function (identifier) { return !!controlFor(identifier); }).join(',');
  var previous = reported || {};
  if (enabled !== previous.enabled) {
    post('disable', 'all');
    enabled.split(',').filter(Boolean).forEach(function (identifier) { post('enable', identifier); });
  }
  if (state.station !== previous.station && state.station) {
    post('stationTitle', state.station);
    post('publishStation');
  }
  var key = songKey(state.song);
  if (key !== previous.songKey) {
    if (state.song) {
      post('songTitle', state.song.title);
      post('songArtist', state.song.artist);
      post('songAlbum', state.song.album);
      if (state.song.artwork) post('songArtwork', new URL(state.song.artwork, location.href).href);
      post('songReview', state.review);
      post('publishSong');
    } else {
      post('clearSong');
    }
  } else if (state.review !== previous.review) {
    post('liked', state.review === 1);
    post('disliked', state.review === 2);
  }
  if (state.playback !== previous.playback) post('playback', state.playback);
  reported = {enabled: enabled, songKey: key, review: state.review, playback: state.playback, station: state.station};
}

function safeReport() {
  try {
    report();
  } catch (e) {
    Host.log('Report failed: ' + e);
  }
}

quellora.checkCapability = function (identifier) {
  if (kCommands.indexOf(identifier) >= 0 ? controlFor(identifier) : adapter.controls[identifier]) {
    post('capability', identifier);
  }
};

quellora.publishService = function () {
  if (adapter.title) post('serviceTitle', adapter.title);
  post('publishService');
  // Publishing disables every command on the native side: report everything afresh.
  reported = null;
  safeReport();
  if (!quellora.__polling) {
    quellora.__polling = true;
    handlersChanged = safeReport;
    ['play', 'pause', 'ended', 'emptied', 'loadedmetadata'].forEach(function (type) {
      document.addEventListener(type, safeReport, true);
    });
    setInterval(safeReport, kPollInterval);
  }
};

function _prepareForUse() {
  // Only the main frame's readiness counts; native asks it for its capabilities in return.
  var ready = function () { post('serviceReady'); };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready);
  } else {
    ready();
  }
}
