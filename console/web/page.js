// The page around the show: it lays the 720x400 picture out at 4:3 in whole device pixels,
// wakes the show from its sleeps, draws only when the picture changes, turns keys and taps
// into keystrokes and, after the closing lines, plays the show again in a fresh instance of
// the module (fresh static state, so the same pattern as the first time). A refresh of the
// fire costs one wake-up: a timer or an animation frame that runs the show's step and draws
// what it wrote, with no promise or second timer around it.
(function () {
  'use strict';
  var width = 720;
  var height = 400;
  var refreshMs = 404100 / 28322;  // one refresh of the text mode, 14.27 ms
  var canvas = document.getElementById('screen');
  // A desynchronized context's puts reach the screen without waiting for the page's next
  // animation frame: where the browser has one, the page draws as soon as the show wrote the
  // screen, and a still page then runs no frames at all. Elsewhere a put waits for the next
  // animation frame anyway, so the fire's steps run at animation frames, each running every
  // fire frame that fell due since the last and drawing once.
  // WebKit (Safari, WebKitGTK) keeps a canvas whose pixels are read often in memory the CPU
  // draws, not on the GPU: for a canvas only ever put into that is much the cheaper there, and
  // WebKitGTK's web process, which crashed now and then during long fires on a GPU canvas, has
  // not crashed with it. Chromium and Firefox keep their own choice.
  var webkit = navigator.vendor === 'Apple Computer, Inc.';
  var context = canvas.getContext('2d', {alpha: false, desynchronized: true,
                                         willReadFrequently: webkit});
  var direct = context.getContextAttributes && context.getContextAttributes().desynchronized;
  var full = document.getElementById('full');
  var note = document.getElementById('note');
  var said = document.getElementById('said');
  var root = document.documentElement;

  var instance = null;  // the module running the show, once it is ready
  var image = null;     // its picture, a view into its memory
  var pending = false;  // a keystroke that came before the module was ready
  var plays = 0;
  var state;            // what the page knows of the current show
  // The show's sleep: until when (page clock, ms), whether a key ends it, and its wake-up.
  var sleepAt = 0;
  var sleepWakeable = false;
  var wakeShow = null;
  var dirty = false;        // the show wrote the screen since the last draw
  var blinkAt = Infinity;   // page clock (ms) by which the blink phase has changed
  var timer = 0;            // the page's one timer: the show's wake-up or the next blink
  var timerAt = Infinity;   // page clock (ms) it is set for
  var frameQueued = false;
  var replayedAt = -1e9;  // page clock (ms) of the keystroke that last played the show again
  var waiting = matchMedia('(prefers-reduced-motion: reduce)').matches;

  function showMs() {
    return performance.now() - state.startMs;
  }

  // Text the live region reads out: code points from the module, parted by '\n'.
  function text(address) {
    var codes = instance.HEAPU32;
    var end = address >> 2;
    while (codes[end]) ++end;
    return String.fromCodePoint.apply(null, codes.subarray(address >> 2, end));
  }

  function say(words) {
    if (said.textContent !== words) said.textContent = words;
  }

  // Progress from the show (console/web/page.h): start, delay, fire frame, ended.
  function report(event, value, at) {
    if (event === 0) {
      state.startMs = value;
    } else if (event === 1) {
      state.phase = 'delay';
      state.delayMs = value;
      state.delayAtMs = at;
      // The credits stand through the hold.
      if (value === 6666 && instance) say(text(instance._osmer_credits()));
    } else if (event === 2) {
      if (state.phase !== 'fire') {
        say('');
        note.hidden = true;
      }
      state.phase = 'fire';
      state.fireFrames = value;
      state.lastFireMs = at;
      if (value === 1) state.firstFireMs = at;
    } else if (event === 3) {
      state.phase = 'end';
      state.endMs = at;
      say(text(instance._osmer_closing()));
    }
  }

  // The show goes to sleep (console/web/page.cpp): it is woken by the timer, an animation
  // frame or a key. While the page waits for a first key, the show stops at its first pause:
  // the first wave stands, and nothing wakes it.
  function sleep(at, wakeable, wakeUp) {
    if (waiting) return;
    sleepAt = at;
    sleepWakeable = wakeable;
    wakeShow = wakeUp;
  }

  function changed() {
    dirty = true;
  }

  function play() {
    state = {
      phase: 'loading', play: ++plays, startMs: performance.now(), delayMs: 0, delayAtMs: null,
      fireFrames: 0, firstFireMs: null, firstFireDrawnMs: null, lastFireMs: null, keyMs: null,
      endMs: null, framesDrawn: 0, drawnMs: null, pixelsPut: 0, waiting: waiting, wakeUps: 0,
      makingMs: 0
    };
    instance = null;
    image = null;
    pending = false;
    wakeShow = null;  // the last show is left asleep for good
    dirty = false;
    blinkAt = Infinity;
    setTimer(Infinity);
    say('');
    // The module is compiled at once (it is inlined) and runs to its first sleep; its ready
    // promise follows.
    var module = createOsmer({report: report, changed: changed, sleep: sleep});
    module.ready.then(function (ready) {
      instance = ready;
      if (pending) {
        ready._osmer_key();
        resume(true);
      }
      show();
    });
  }

  // Runs the show on from its sleep: when its time has come (the browser's timers round to
  // whole milliseconds, and the show takes a wake-up that close as on time), or at once for a
  // key where a key ends the sleep.
  function resume(byKey) {
    if (!wakeShow || (byKey ? !sleepWakeable : performance.now() + 1 <= sleepAt)) return;
    var wakeUp = wakeShow;
    wakeShow = null;
    wakeUp();  // back when the show sleeps again
  }

  // After the show ran or a blink fell due: draws now where a put needs no animation frame,
  // else at the next one; then waits for what comes next.
  function show() {
    if (direct) draw();
    else if (dirty || performance.now() >= blinkAt) queueFrame();
    schedule();
  }

  function onTimer() {
    timerAt = Infinity;
    state.wakeUps++;
    resume(false);
    show();
  }

  function onFrame() {
    frameQueued = false;
    state.wakeUps++;
    resume(false);
    draw();
    schedule();
  }

  function queueFrame() {
    if (frameQueued || document.hidden) return;
    frameQueued = true;
    requestAnimationFrame(onFrame);
  }

  function setTimer(at) {
    if (at === timerAt) return;
    clearTimeout(timer);
    timerAt = at;
    if (at !== Infinity) timer = setTimeout(onTimer, Math.max(0, Math.ceil(at - performance.now())));
  }

  // The next wake-up: the show's, and the next blink change unless the show or an animation
  // frame comes first. Where puts wait for animation frames, the fire's key tests (a refresh
  // apart) are run at them; a hidden page has none, and draws nothing, so there its show
  // keeps to the timer and no blink is waited for.
  function schedule() {
    if (!instance || waiting) return;
    var at = Infinity;
    if (wakeShow) {
      if (!direct && sleepWakeable && !document.hidden &&
          sleepAt - performance.now() <= refreshMs + 1) {
        queueFrame();
      } else {
        at = sleepAt;
      }
    }
    if (!frameQueued && !document.hidden) at = Math.min(at, blinkAt);
    setTimer(at);
  }

  // A keystroke for the show; after the closing lines, the next one plays it again. What
  // follows within half a second of a replay is taken as part of that one touch or key.
  function press() {
    var now = performance.now();
    if (now - replayedAt < 500) return;
    if (waiting) {
      waiting = false;
      note.textContent = note.dataset.flashes;
      replayedAt = now;
      play();
      return;
    }
    if (state.phase === 'end') {
      replayedAt = now;
      play();
      return;
    }
    if (state.keyMs === null) state.keyMs = showMs();
    if (!instance) {
      pending = true;
      return;
    }
    instance._osmer_key();
    resume(true);
    show();
  }

  // Puts what changed on the canvas, when the show wrote the screen or the blink phase may
  // have changed; a hidden page draws nothing, and is drawn when shown again.
  function draw() {
    if (!instance || document.hidden || (!dirty && performance.now() < blinkAt)) return;
    dirty = false;
    var started = performance.now();
    var at = instance._osmer_draw();
    state.makingMs += performance.now() - started;
    if (at) {
      if (!image) {
        var pixels = new Uint8ClampedArray(instance.HEAPU8.buffer, at, width * height * 4);
        image = new ImageData(pixels, width, height);
      }
      var box = instance.HEAP32.subarray(instance._osmer_changed() >> 2);
      context.putImageData(image, 0, 0, box[0], box[1], box[2], box[3]);
      state.framesDrawn++;
      state.pixelsPut += box[2] * box[3];
      state.drawnMs = showMs();
      if (state.phase === 'fire' && state.firstFireDrawnMs === null) {
        state.firstFireDrawnMs = showMs();
      }
    }
    // Timers round their delay to whole milliseconds and may wake a little early: a wake-up
    // before the change would need a second timer, one a millisecond late needs none.
    blinkAt = state.startMs + instance._osmer_next_change_ms() + 1;
  }

  // The device pixel ratio as a reduced fraction p/q (q at most 64) gives the step: p device
  // pixels are q CSS pixels, so a box placed and sized in steps lies on whole CSS pixels and
  // whole device pixels at once, and no engine's rounding blends its edge.
  function deviceStep(ratio) {
    var gcd = function (a, b) { return b ? gcd(b, a % b) : a; };
    for (var q = 1; q <= 64; ++q) {
      var p = Math.round(ratio * q);
      if (Math.abs(p / q - ratio) < 1e-6) return p / gcd(p, q);
    }
    return 1;
  }

  var room = null;  // the window in device pixels, from the resize observer where it tells
  var placed = null;  // the layout last made, for the tests

  // The largest 4:3 box that fits, in whole device pixels, centred: the rest stays black.
  function layout() {
    var ratio = window.devicePixelRatio || 1;
    var known = room && room[2] === ratio && Math.abs(room[0] / ratio - innerWidth) < 1 &&
        Math.abs(room[1] / ratio - innerHeight) < 1;
    var roomW = known ? room[0] : Math.round(innerWidth * ratio);
    var roomH = known ? room[1] : Math.round(innerHeight * ratio);
    var step = deviceStep(ratio);
    var unit = 4 * step;  // 4:3 in steps: the width a multiple of 4 steps, the height of 3
    var units = Math.max(1, Math.floor(Math.min(roomW / unit, roomH / (3 * step))));
    var w = units * unit;
    var h = units * 3 * step;
    var x = Math.floor((roomW - w) / 2 / step) * step;
    var y = Math.floor((roomH - h) / 2 / step) * step;
    var style = canvas.style;
    style.width = w / ratio + 'px';
    style.height = h / ratio + 'px';
    style.left = x / ratio + 'px';
    style.top = y / ratio + 'px';
    // The button sits in the letterbox where a band has room for it, else small in the
    // corner over the picture, fading while the pointer rests.
    var size = 48 * ratio;
    var band = Math.max(roomW - x - w, roomH - y - h);
    full.className = band >= size ? 'band' : 'over';
    placed = {ratio: ratio, room: [roomW, roomH], box: [x, y, w, h], step: step};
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
    // A held key repeats nothing on the PC's keyboard buffer that the show would see.
    if (!event.repeat) press();
  });

  // A tap or click anywhere but on the button; in a frame it also takes the keyboard.
  addEventListener('pointerdown', function (event) {
    if (!event.isPrimary || event.button !== 0 || full.contains(event.target)) return;
    focus();
    press();
  });

  var fadeTimer = 0;
  function unfade() {
    full.classList.remove('faded');
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(function () { full.classList.add('faded'); }, 2000);
  }
  addEventListener('pointermove', unfade);

  // Shown again: the show goes on, and one animation frame draws what it shows (Chromium
  // holds touch input back from a page shown again until it has run a frame).
  document.addEventListener('visibilitychange', function () {
    if (document.hidden || !instance) return;
    resume(true);
    dirty = true;
    queueFrame();
    schedule();
  });

  var enter = root.requestFullscreen || root.webkitRequestFullscreen;
  if (!enter || !(document.fullscreenEnabled || document.webkitFullscreenEnabled)) {
    full.remove();
  } else {
    full.hidden = false;
  }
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
      copy.said = said.textContent;
      copy.layout = placed;
      copy.button = full.isConnected ? full.className : null;
      return copy;
    }
  });

  // The window's size in device pixels as the engine rounds it, where it tells: observing the
  // device-pixel box also reports a change of ratio alone.
  if (window.ResizeObserver) {
    var observer = new ResizeObserver(function (entries) {
      var box = entries[0].devicePixelContentBoxSize;
      room = box ? [box[0].inlineSize, box[0].blockSize, window.devicePixelRatio] : null;
      layout();
    });
    try {
      observer.observe(root, {box: 'device-pixel-content-box'});
    } catch (unknownBox) {
      observer.observe(root);
    }
  }
  addEventListener('resize', layout);
  if (waiting) note.textContent = note.dataset.waiting;
  play();
  layout();
  watchRatio();
  unfade();
})();
