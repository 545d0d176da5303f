// The page opened straight from disk: it plays, asks for nothing, and a key pressed before the
// fire waits for it, so the fire ends before its first frame.
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {pathToFileURL} = require('node:url');
const {engine, open, waitFor, canvasPixels} = require('./support/browser');
const {pictures, phaseOf} = require('./support/expected');

const fireStartMs = 6 * 666 + 6666;
const lateMs = 100;  // what a loaded machine's late timers may add (show_test.js)

test(`the page from file:// in ${engine}`, async (t) => {
  const credits = pictures('credits');
  const end = pictures('end');
  const view = await open();
  t.after(() => view.close());
  const url = pathToFileURL(process.env.OSMER_PAGE).href;
  await view.goto(url);

  await t.test('the hold shows the credits', async () => {
    await waitFor(view, (s) => s.phase === 'delay' && s.delayMs === 6666 && s.drawnMs > s.delayAtMs,
                  'the hold');
    const match = phaseOf(await canvasPixels(view), credits);
    assert.ok(match.phase, `the canvas differs in ${match.differing} pixels`);
  });

  await t.test('a key pressed during the hold ends the fire before its first frame', async () => {
    await view.press('Enter');
    const s = await waitFor(view, (s) => s.phase === 'end' && s.drawnMs > s.endMs, 'the end');
    assert.equal(s.fireFrames, 0);
    assert.ok(Math.abs(s.endMs - fireStartMs) <= lateMs, `the end at ${s.endMs} ms`);
    const match = phaseOf(await canvasPixels(view), end);
    assert.ok(match.phase, `the closing screen differs in ${match.differing} pixels`);
  });

  await t.test('the canvas is drawn by the CPU in WebKit, and as the engine chooses elsewhere', async () => {
    // WebKitGTK's web process crashed now and then in long fires on its GPU canvas.
    const attributes = await view.evaluate(
        () => document.getElementById('screen').getContext('2d').getContextAttributes());
    assert.equal(attributes.willReadFrequently, engine === 'webkit');
  });

  await t.test('nothing went wrong and nothing was fetched', () => {
    assert.deepEqual(view.problems, []);
    // data: addresses (the page's empty icon) are no requests; Firefox lists them.
    if (view.requests) {
      assert.deepEqual(view.requests.filter((u) => u !== url && !u.startsWith('data:')), []);
    }
  });
});
