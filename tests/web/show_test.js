// The whole show three times in one page served over loopback HTTP: what it shows and reads
// out, its clock, which keys and taps end the fire, what a still picture costs, and showings
// that start afresh.
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {engine, serve, open, state, waitFor, canvasPixels, rectOf, sleep} = require('./support/browser');
const {pictures, phaseOf} = require('./support/expected');

const refreshMs = 404100 / 28322;  // 14.27 ms, one refresh of the 720x400 text mode
const fireStartMs = 6 * 666 + 6666; // the waves' pauses and the credits' hold
// A browser's timers wake late on a loaded machine; the show's schedule keeps its pace through
// that, so times are checked to within the lag the schedule absorbs (console/web/pacing.h).
const lateMs = 100;

// The hold: the credits have been drawn and the screen stays as it is until the fire.
const inHold = (s) => s.phase === 'delay' && s.delayMs === 6666 && s.drawnMs > s.delayAtMs;
// The closing screen, drawn.
const ended = (s) => s.phase === 'end' && s.drawnMs > s.endMs;

const credits = 'tää on virallinen introskabakompointro\nkoodannut by Hurmokki\n' +
    'kriittejä:kuvo tarmi pelkar haubrino miltek sorn ebra qod ja ool dö rest';
const closing = 'joohh den suckade mutta huu keers\nvoutatkaa kaikki tätä ni oootte lameja\n' +
    'tää on niin paskaa ettei mitään rajaa\njooh ja se fleimiki oli tarmin tekemä että terve vaan\n' +
    'wähä mää oon guru';

async function assertShows(view, expected, what) {
  const match = phaseOf(await canvasPixels(view), expected);
  assert.ok(match.phase, `${what}: the canvas differs in ${match.differing} pixels from osmer-capture`);
}

// The page notes every key-down it is given, so a test knows the page was asked.
function recordKeys(view) {
  return view.evaluate(() => {
    window.keysSeen = [];
    addEventListener('keydown', (event) => {
      window.keysSeen.push({key: event.key, prevented: event.defaultPrevented});
    });
  });
}

test(`the page over HTTP in ${engine}`, async (t) => {
  const held = pictures('credits');
  const end = pictures('end');
  const server = await serve(process.env.OSMER_PAGE);
  // 4:3 is 800x600 here: black bands of 100 pixels left and right.
  const view = await open({viewport: {width: 1000, height: 600}});
  t.after(async () => {
    try {
      await view.close();
    } finally {
      await server.close();
    }
  });
  await view.goto(server.url);
  await recordKeys(view);
  const picture = await rectOf(view, '#screen');
  const centre = {x: picture.x + picture.w / 2, y: picture.y + picture.h / 2};

  await t.test('the hold shows the credits as osmer-capture draws them, and reads them out', async () => {
    await waitFor(view, inHold, 'the hold');
    await assertShows(view, held, 'credits');
    assert.equal((await state(view)).said, credits);
  });

  await t.test('the first fire frame comes 10662 ms into the show', async () => {
    const s = await waitFor(view, (s) => s.phase === 'fire', 'the fire');
    t.diagnostic(`first fire frame at ${s.firstFireMs.toFixed(1)} ms, drawn at ${
        s.firstFireDrawnMs === null ? '-' : s.firstFireDrawnMs.toFixed(1)} ms`);
    assert.ok(Math.abs(s.firstFireMs - fireStartMs) <= lateMs, `first fire frame at ${s.firstFireMs} ms`);
    assert.equal(s.said, '', 'the live region is quiet during the fire');
  });

  await t.test('the fire runs at one frame a refresh', async () => {
    const first = await state(view);
    await sleep(3000);
    const last = await state(view);
    const rate = (last.fireFrames - first.fireFrames) / ((last.lastFireMs - first.lastFireMs) / 1000);
    t.diagnostic(`fire frames a second: ${rate.toFixed(2)}`);
    // Never faster than the refresh; slower only by what a loaded machine holds back.
    assert.ok(rate > 50 && rate < 71, `${rate} fire frames a second`);
    assert.ok(last.framesDrawn > first.framesDrawn, 'the canvas is drawn during the fire');
    // Each refresh's step and its drawing share one wake-up (a timer or an animation frame),
    // and an animation frame may run more than one step: none waits for a second timer.
    const frames = last.fireFrames - first.fireFrames;
    const wakeUps = last.wakeUps - first.wakeUps;
    t.diagnostic(`${wakeUps} wake-ups for ${frames} fire frames`);
    assert.ok(wakeUps <= frames * 1.05 + 2, `${wakeUps} wake-ups for ${frames} fire frames`);
  });

  await t.test('modifiers, shortcuts, F11 and the fullscreen control do not end the fire', async () => {
    const before = await state(view);
    await view.press('Shift');
    await view.press('Control');
    await view.shortcut('Control', 'KeyC');
    await view.shortcut('Alt', 'KeyR');
    await view.press('F11');
    const button = await rectOf(view, '#full');
    if (button) await view.click(button.x + button.w / 2, button.y + button.h / 2);
    await sleep(300);
    const after = await state(view);
    assert.equal(after.phase, 'fire');
    assert.ok(after.fireFrames > before.fireFrames + 5, 'the fire goes on');
    const seen = await view.evaluate(() => window.keysSeen);
    for (const key of ['Shift', 'Control', 'c', 'r', 'F11']) {
      const event = seen.find((e) => e.key === key);
      assert.ok(event, `the page was given ${key}`);
      assert.equal(event.prevented, false, `${key} is left to the browser`);
    }
  });

  await t.test('a held key does not end the fire', async () => {
    const before = await state(view);
    // What a key held down sends after its first key-down.
    await view.evaluate(() => {
      for (let i = 0; i < 5; ++i) {
        dispatchEvent(new KeyboardEvent('keydown', {key: 'a', code: 'KeyA', repeat: true}));
      }
    });
    await sleep(300);
    const after = await state(view);
    assert.equal(after.phase, 'fire');
    assert.equal(after.keyMs, null);
    assert.ok(after.fireFrames > before.fireFrames + 5, 'the fire goes on');
  });

  if (view.browser && engine === 'chromium') {
    await t.test('a hidden page neither computes nor draws the fire', async () => {
      const other = await view.browser.newPage();
      await other.bringToFront();
      await waitFor(view, (s) => s.hidden, 'the page hidden');
      await sleep(200);
      const hidden = await state(view);
      await sleep(1000);
      const still = await state(view);
      assert.equal(still.fireFrames, hidden.fireFrames, 'no fire frames while hidden');
      assert.equal(still.framesDrawn, hidden.framesDrawn, 'nothing drawn while hidden');
      await view.page.bringToFront();
      await other.close();
      const back = await waitFor(view, (s) => !s.hidden && s.fireFrames > still.fireFrames + 20,
                                 'the fire again');
      assert.equal(back.phase, 'fire');
    });
  }

  await t.test('a tap on a black band ends the fire; the closing screen follows and is read out', async () => {
    await view.tap(picture.x / 2, centre.y);
    const s = await waitFor(view, ended, 'the end');
    assert.ok(s.endMs - s.keyMs <= lateMs, `closing lines ${s.endMs - s.keyMs} ms after the tap`);
    await assertShows(view, end, 'the closing screen');
    assert.equal(s.said, closing);
  });

  await t.test('the closing screen stays, its cursor blinking, and only the cursor is drawn', async () => {
    await sleep(300);
    const first = await state(view);
    await sleep(1500);  // three blink periods of the characters: the cursor comes and goes
    const last = await state(view);
    assert.equal(last.phase, 'end');
    const draws = last.framesDrawn - first.framesDrawn;
    t.diagnostic(`${draws} draws in 1.5 s, ${(last.pixelsPut - first.pixelsPut) / draws} pixels each`);
    assert.ok(draws >= 3 && draws <= 20, `${draws} draws in 1.5 s`);
    assert.ok(last.pixelsPut - first.pixelsPut <= draws * 9 * 8, 'no more than the cursor cell is put');
    await assertShows(view, end, 'the closing screen');
  });

  await t.test('the closing screen draws every change of the cursor', async () => {
    // Each draw here is one change of the cursor; it changes every 8 refreshes.
    const refreshOf = (ms) => Math.floor(ms / refreshMs);
    const changesBetween = (fromMs, toMs) => Math.floor(refreshOf(toMs) / 8) - Math.floor(refreshOf(fromMs) / 8);
    const first = await state(view);
    await sleep(3000);
    const last = await state(view);
    const due = changesBetween(first.drawnMs, last.drawnMs);
    const drawn = last.framesDrawn - first.framesDrawn;
    t.diagnostic(`${drawn} of ${due} cursor changes drawn in ${(last.drawnMs - first.drawnMs).toFixed(0)} ms`);
    assert.ok(due >= 20, `${due} changes due`);
    // One may fall to a wake-up held back by a loaded machine; a page that drops blinks loses many.
    assert.ok(drawn >= due - 1 && drawn <= due, `${drawn} of ${due} cursor changes drawn`);
  });

  await t.test('a double tap plays the show again once, and its fire burns', async () => {
    await view.tap(centre.x, centre.y, 2);
    await sleep(700);
    const s = await state(view);
    assert.equal(s.play, 2);
    assert.equal(s.keyMs, null, 'the second tap belongs to the first');
    await waitFor(view, inHold, 'the second hold');
    await assertShows(view, held, 'credits, second showing');
    await waitFor(view, (s) => s.phase === 'fire' && s.fireFrames > 10, 'the second fire');
  });

  await t.test('a tap on the picture ends the fire', async () => {
    await view.tap(centre.x, centre.y);
    const s = await waitFor(view, ended, 'the second end');
    assert.ok(s.endMs - s.keyMs <= lateMs, `closing lines ${s.endMs - s.keyMs} ms after the tap`);
    await assertShows(view, end, 'the closing screen, second showing');
  });

  await t.test('a key plays it again; a key half a second after it is part of it', async () => {
    await view.press('KeyA');
    await view.press('KeyA');
    await sleep(700);
    const s = await state(view);
    assert.equal(s.play, 3);
    assert.equal(s.keyMs, null);
  });

  await t.test('a key ends the fire; the closing screen follows', async () => {
    await waitFor(view, (s) => s.phase === 'fire' && s.fireFrames > 10, 'the third fire');
    await view.press(' ');
    const s = await waitFor(view, ended, 'the third end');
    assert.ok(s.endMs - s.keyMs <= lateMs, `closing lines ${s.endMs - s.keyMs} ms after the key`);
    await assertShows(view, end, 'the closing screen, third showing');
    const space = (await view.evaluate(() => window.keysSeen)).find((e) => e.key === ' ');
    assert.equal(space.prevented, true, 'a keystroke does not scroll the page');
  });

  await t.test('a tap 400 ms after the one that plays it again is part of it; one at 600 ms is a key', async () => {
    // Taps at exact times on the page's clock: the page waits busily between them.
    const seen = await view.evaluate(() => {
      const tap = () => document.body.dispatchEvent(
          new PointerEvent('pointerdown', {isPrimary: true, button: 0, bubbles: true}));
      const start = performance.now();
      const tapAt = (ms) => {
        while (performance.now() - start < ms) {}
        const gap = performance.now() - start;
        tap();
        const {play, keyMs} = window.osmerState;
        return {gap, play, keyMs};
      };
      return [tapAt(0), tapAt(400), tapAt(600)];
    });
    const [replay, early, late] = seen;
    assert.ok(early.gap < 480, `the second tap came ${early.gap} ms after the first`);
    assert.equal(replay.play, 4, 'the first tap plays the show again');
    assert.equal(early.play, 4);
    assert.equal(early.keyMs, null, 'a tap 400 ms later belongs to the first');
    assert.equal(late.play, 4);
    assert.notEqual(late.keyMs, null, 'a tap 600 ms later is a keystroke for the show');
  });

  await t.test('nothing went wrong and nothing was fetched', () => {
    assert.deepEqual(view.problems, []);
    // data: addresses (the page's empty icon) are no requests; Firefox lists them.
    if (view.requests) {
      assert.deepEqual(view.requests.filter((u) => !u.startsWith('data:')), [server.url]);
    }
    assert.deepEqual(server.asked, ['/osmer.html']);
  });
});
