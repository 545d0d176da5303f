// The whole show twice in one page served over loopback HTTP: what it shows, its clock, which
// keys end the fire, and a second showing that starts afresh.
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {launch, serve, open, state, waitFor, canvasPixels} = require('./support/browser');
const {pictures, phaseOf} = require('./support/expected');
const {recordKeys, keysSeen, dispatch} = require('./support/keys');

const refreshMs = 404100 / 28322;  // 14.27 ms, one refresh of the 720x400 text mode
const fireStartMs = 6 * 666 + 6666; // the waves' pauses and the credits' hold
const page_file = process.env.OSMER_PAGE;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The hold: the credits have been drawn and the screen stays as it is until the fire.
const inHold = (s) => s.phase === 'delay' && s.delayMs === 6666 && s.drawnMs > s.delayAtMs;
// The closing screen, drawn.
const ended = (s) => s.phase === 'end' && s.drawnMs > s.endMs;

async function assertShows(page, expected, what) {
  const match = phaseOf(await canvasPixels(page), expected);
  assert.ok(match.phase, `${what}: the canvas differs in ${match.differing} pixels from osmer-capture`);
}

test('the page over HTTP', async (t) => {
  const credits = pictures('credits');
  const end = pictures('end');
  const server = await serve(page_file);
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await server.close();
  });
  const {page, problems, requests} = await open(browser);
  await page.goto(server.url);
  await recordKeys(page);

  await t.test('the hold shows the credits as osmer-capture draws them', async () => {
    await waitFor(page, inHold, 'the hold');
    await assertShows(page, credits, 'credits');
  });

  await t.test('the first fire frame comes 10662 ms into the show', async () => {
    const s = await waitFor(page, (s) => s.phase === 'fire', 'the fire');
    t.diagnostic(`first fire frame at ${s.firstFireMs.toFixed(1)} ms, drawn at ${
        s.firstFireDrawnMs === null ? '-' : s.firstFireDrawnMs.toFixed(1)} ms`);
    assert.ok(Math.abs(s.firstFireMs - fireStartMs) <= 2 * refreshMs,
              `first fire frame at ${s.firstFireMs} ms`);
  });

  await t.test('the fire runs at one frame a refresh', async () => {
    const first = await state(page);
    await sleep(3000);
    const last = await state(page);
    const rate = (last.fireFrames - first.fireFrames) / ((last.lastFireMs - first.lastFireMs) / 1000);
    t.diagnostic(`fire frames a second: ${rate.toFixed(2)}`);
    assert.ok(rate > 60 && rate < 71, `${rate} fire frames a second`);
    assert.ok(last.framesDrawn > first.framesDrawn, 'the canvas is drawn during the fire');
  });

  await t.test('modifiers, shortcuts, F11 and the fullscreen control do not end the fire', async () => {
    const before = await state(page);
    await page.keyboard.press('Shift');
    await page.keyboard.press('Control');
    await page.keyboard.press('CapsLock');
    await dispatch(page, {key: 'c', code: 'KeyC', keyCode: 67, modifiers: ['Control']});
    await dispatch(page, {key: 'r', code: 'KeyR', keyCode: 82, modifiers: ['Alt']});
    await dispatch(page, {key: 'F11', code: 'F11', keyCode: 122});
    await page.click('#full');
    await sleep(300);
    const after = await state(page);
    assert.equal(after.phase, 'fire');
    assert.ok(after.fireFrames > before.fireFrames + 5, 'the fire goes on');
    const seen = await keysSeen(page);
    for (const key of ['Shift', 'Control', 'CapsLock', 'c', 'r', 'F11']) {
      const event = seen.find((e) => e.key === key);
      assert.ok(event, `the page was given ${key}`);
      assert.equal(event.prevented, false, `${key} is left to the browser`);
    }
  });

  await t.test('a hidden page neither computes nor draws the fire', async () => {
    const other = await browser.newPage();
    await other.bringToFront();
    await waitFor(page, (s) => s.hidden, 'the page hidden', 5000);
    await sleep(200);
    const hidden = await state(page);
    await sleep(1000);
    const still = await state(page);
    assert.equal(still.fireFrames, hidden.fireFrames, 'no fire frames while hidden');
    assert.equal(still.framesDrawn, hidden.framesDrawn, 'nothing drawn while hidden');
    await page.bringToFront();
    await other.close();
    const back = await waitFor(page, (s) => !s.hidden && s.fireFrames > still.fireFrames + 20,
                               'the fire again');
    assert.equal(back.phase, 'fire');
  });

  await t.test('a tap on the picture ends the fire; the closing screen follows', async () => {
    const box = await page.$eval('#screen', (c) => {
      const r = c.getBoundingClientRect();
      return {x: r.x + r.width / 2, y: r.y + r.height / 2};
    });
    await page.touchscreen.tap(box.x, box.y);
    const s = await waitFor(page, ended, 'the end', 5000);
    assert.ok(s.endMs - s.keyMs <= 2 * refreshMs, `closing lines ${s.endMs - s.keyMs} ms after the tap`);
    await assertShows(page, end, 'the closing screen');
  });

  await t.test('the closing screen stays, its cursor blinking', async () => {
    const drawn = (await state(page)).framesDrawn;
    await sleep(1000);  // two blink periods: the cursor comes and goes
    const s = await state(page);
    assert.equal(s.phase, 'end');
    assert.ok(s.framesDrawn >= drawn + 2, 'the cursor blinks');
    await assertShows(page, end, 'the closing screen');
  });

  await t.test('a further key plays the show again, the same as the first time', async () => {
    await page.keyboard.press('KeyA');
    const s = await waitFor(page, inHold, 'the second hold');
    assert.equal(s.play, 2);
    await assertShows(page, credits, 'credits, second showing');
  });

  await t.test('a key ends the fire; the closing screen follows within two refreshes', async () => {
    await waitFor(page, (s) => s.phase === 'fire' && s.fireFrames > 10, 'the second fire');
    await page.keyboard.press('Space');
    const s = await waitFor(page, ended, 'the second end', 5000);
    assert.ok(s.endMs - s.keyMs <= 2 * refreshMs, `closing lines ${s.endMs - s.keyMs} ms after the key`);
    await assertShows(page, end, 'the closing screen, second showing');
    const space = (await keysSeen(page)).find((e) => e.key === ' ');
    assert.equal(space.prevented, true, 'a keystroke does not scroll the page');
  });

  await t.test('nothing went wrong and nothing was fetched', () => {
    assert.deepEqual(problems, []);
    assert.deepEqual(requests, [server.url]);
    assert.deepEqual(server.asked, ['/osmer.html']);
  });
});
