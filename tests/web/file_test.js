// The page opened straight from disk: it plays, asks for nothing, and a key pressed before the
// fire waits for it, so the fire ends before its first frame.
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {pathToFileURL} = require('node:url');
const {launch, open, waitFor, canvasPixels} = require('./support/browser');
const {pictures, phaseOf} = require('./support/expected');

const refreshMs = 404100 / 28322;
const fireStartMs = 6 * 666 + 6666;

test('the page from file://', async (t) => {
  const credits = pictures('credits');
  const end = pictures('end');
  const browser = await launch();
  t.after(() => browser.close());
  const {page, problems, requests} = await open(browser);
  const url = pathToFileURL(process.env.OSMER_PAGE).href;
  await page.goto(url);

  await t.test('the hold shows the credits', async () => {
    await waitFor(page, (s) => s.phase === 'delay' && s.delayMs === 6666 && s.drawnMs > s.delayAtMs,
                  'the hold');
    const match = phaseOf(await canvasPixels(page), credits);
    assert.ok(match.phase, `the canvas differs in ${match.differing} pixels`);
  });

  await t.test('a key pressed during the hold ends the fire before its first frame', async () => {
    await page.keyboard.press('Enter');
    const s = await waitFor(page, (s) => s.phase === 'end' && s.drawnMs > s.endMs, 'the end');
    assert.equal(s.fireFrames, 0);
    assert.ok(Math.abs(s.endMs - fireStartMs) <= 2 * refreshMs, `the end at ${s.endMs} ms`);
    const match = phaseOf(await canvasPixels(page), end);
    assert.ok(match.phase, `the closing screen differs in ${match.differing} pixels`);
  });

  await t.test('nothing went wrong and nothing was fetched', () => {
    assert.deepEqual(problems, []);
    assert.deepEqual(requests, [url]);
  });
});
