// The page around the show: it lays the 720x400 picture out at 4:3, draws the latest screen at
// each animation frame, turns keys and taps into keystrokes and, after the closing lines,
// plays the show again in a fresh instance of the module (fresh static state, so the same
// pattern as the first time).
(function () {
  'use strict';
  var width = 720;
  var height = 400;
  var canvas = document.getElementById('screen');
  var context = canvas.getContext('2d', {alpha: false});
  var full = document.getElementById('full');
  var root = document.documentElement;

  var instance = null;  // the module running the show, once it is ready
  var image = null;     // its picture, a view into its memory
  var pending = false;  // a keystroke that came before the module was ready
  var plays = 0;
  var state;            // what the page knows of the current show

  function showMs() {
    return performance.now() - state.startMs;
  }

  // Progress from the show (console/web/page.h): start, delay, fire frame, ended.
  function report(event, value, at) {
    if (event === 0) {
      state.startMs = value;
    } else if (event === 1) {
      state.phase = 'delay';
      state.delayMs = value;
      state.delayAtMs = at;
    } else if (event === 2) {
      state.phase = 'fire';
      state.fireFrames = value;
      state.lastFireMs = at;
      if (value === 1) state.firstFireMs = at;
    } else if (event === 3) {
      state.phase = 'end';
      state.endMs = at;
    }
  }

  function play() {
    state = {
      phase: 'loading', play: ++plays, startMs: performance.now(), delayMs: 0, delayAtMs: null,
      fireFrames: 0, firstFireMs: null, firstFireDrawnMs: null, lastFireMs: null, keyMs: null,
      endMs: null, framesDrawn: 0, drawnMs: null
    };
    instance = null;
    image = null;
    pending = false;
    // The module is compiled at once (it is inlined); its ready promise follows.
    createOsmer({report: report}).ready.then(function (module) {
      instance = module;
      if (pending) module._osmer_key();
    });
  }

  // A keystroke for the show; after the closing lines, the next one plays it again.
  function press() {
    if (state.phase === 'end') {
      play();
      return;
    }
    if (state.keyMs === null) state.keyMs = showMs();
    if (!instance) {
      pending = true;
      return;
    }
    instance._osmer_key();
    if (instance.wake) instance.wake();
  }

  function frame() {
    requestAnimationFrame(frame);
    if (!instance) return;
    var at = instance._osmer_draw();
    if (!at) return;
    if (!image) {
      var pixels = new Uint8ClampedArray(instance.HEAPU8.buffer, at, width * height * 4);
      image = new ImageData(pixels, width, height);
    }
    context.putImageData(image, 0, 0);
    state.framesDrawn++;
    state.drawnMs = showMs();
    if (state.phase === 'fire' && state.firstFireDrawnMs === null) {
      state.firstFireDrawnMs = showMs();
    }
  }

  // The largest 4:3 box that fits, in whole device pixels, centred: the rest stays black.
  function layout() {
    var ratio = window.devicePixelRatio || 1;
    var room = [Math.round(innerWidth * ratio), Math.round(innerHeight * ratio)];
    var w = Math.min(room[0], Math.floor(room[1] * 4 / 3));
    var h = Math.round(w * 3 / 4);
    var style = canvas.style;
    style.width = w / ratio + 'px';
    style.height = h / ratio + 'px';
    style.left = Math.floor((room[0] - w) / 2) / ratio + 'px';
    style.top = Math.floor((room[1] - h) / 2) / ratio + 'px';
  }

  // A change of zoom or of screen changes the device pixel ratio, not always the size.
  function watchRatio() {
    var query = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
    query.addEventListener('change', function () {
      layout();
      watchRatio();
    }, {once: true});
  }

  // Keys that put nothing in a PC's keyboard buffer, and the browser's own fullscreen key.
  var notKeystrokes = [
    'Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn', 'FnLock',
    'CapsLock', 'NumLock', 'ScrollLock', 'Symbol', 'SymbolLock', 'F11'
  ];

  addEventListener('keydown', function (event) {
    var key = event.key;
    if (event.isComposing || notKeystrokes.indexOf(key) >= 0) return;
    // Browser shortcuts; AltGr, which some systems report as Ctrl+Alt, types a character.
    if ((event.ctrlKey || event.altKey || event.metaKey) && !event.getModifierState('AltGraph')) {
      return;
    }
    // The fullscreen control's own keys, when it has the focus.
    if (event.target === full && (key === 'Enter' || key === ' ')) return;
    // A keystroke scrolls and searches nothing; Tab and the function keys keep their work.
    if (key !== 'Tab' && !/^F\d+$/.test(key)) event.preventDefault();
    if (!event.repeat) press();
  });

  canvas.addEventListener('pointerdown', function (event) {
    if (event.isPrimary && event.button === 0) press();
  });

  document.addEventListener('visibilitychange', function () {
    if (!document.hidden && instance && instance.wake) instance.wake();
  });

  var enter = root.requestFullscreen || root.webkitRequestFullscreen;
  if (!enter) full.hidden = true;
  full.addEventListener('click', function () {
    var done;
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      done = (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else {
      done = enter.call(root);
    }
    if (done && done.catch) done.catch(function () {});
    full.blur();
  });

  // For the page's tests: the state of the current show, with the show's clock now.
  Object.defineProperty(window, 'osmerState', {
    get: function () {
      var copy = Object.assign({}, state);
      copy.showMs = showMs();
      copy.hidden = document.hidden;
      return copy;
    }
  });

  addEventListener('resize', layout);
  layout();
  watchRatio();
  play();
  requestAnimationFrame(frame);
})();
