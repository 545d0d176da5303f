// The page where its visitor asks for less motion, inside another page's frame, and where it
// cannot go fullscreen.
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {engine, serve, open, state, waitFor, canvasPixels, rectOf, sleep} = require('./support/browser');
const {pictures, phaseOf} = require('./support/expected');

test(`reduced motion, a frame and no fullscreen in ${engine}`, async (t) => {
  const wave = pictures('wave:1');
  const server = await serve(process.env.OSMER_PAGE);
  t.after(() => server.close());

  await t.test('with reduced motion the first wave stands until a key, and the page says why', async () => {
    const view = await open({reducedMotion: true});
    try {
      await view.goto(server.url);
      const shown = await waitFor(view, (s) => s.framesDrawn > 0, 'the first picture');
      await sleep(1500);  // two waves' time: nothing moves on
      const s = await state(view);
      assert.equal(s.framesDrawn, shown.framesDrawn, 'nothing is drawn while the page waits');
      assert.equal(s.waiting, true);
      assert.equal(s.delayMs, 666);
      assert.equal(s.fireFrames, 0);
      const match = phaseOf(await canvasPixels(view), wave);
      assert.ok(match.phase, `the first wave differs in ${match.differing} pixels`);
      const note = await view.evaluate(() => document.getElementById('note').textContent);
      assert.match(note, /Reduced motion/);
      await view.press('KeyA');
      const playing = await waitFor(view, (s) => s.delayMs === 666 && s.delayAtMs > 1000,
                                    'the show playing', 10000);
      assert.equal(playing.play, 2);
      assert.equal(playing.keyMs, null, 'the key that starts the show is no keystroke for it');
    } finally {
      await view.close();
    }
  });

  await t.test('in a frame, the first tap gives the show the keyboard and counts as a key', async () => {
    const view = await open();
    try {
      await view.goto(server.frameUrl);
      await waitFor(view, (s) => s.phase === 'delay' && s.delayMs === 6666, 'the hold', 60000, true);
      const frame = await rectOf(view, 'iframe');
      await view.tap(frame.x + frame.w / 2, frame.y + frame.h / 2);
      const ended = await waitFor(view, (s) => s.phase === 'end', 'the end', 60000, true);
      assert.equal(ended.fireFrames, 0);
      await sleep(600);
      await view.press('KeyA');  // the frame has the keyboard now
      const again = await waitFor(view, (s) => s.play === 2, 'the show again', 60000, true);
      assert.equal(again.play, 2);
      assert.deepEqual(view.problems, []);
    } finally {
      await view.close();
    }
  });

  // WebDriver runs no script before the page's own, so only where puppeteer drives.
  if (engine !== 'webkit') {
    await t.test('where the page cannot go fullscreen (an iPhone) it shows no button', async () => {
      const view = await open();
      try {
        await view.page.evaluateOnNewDocument(() => {
          for (const name of ['fullscreenEnabled', 'webkitFullscreenEnabled']) {
            Object.defineProperty(Document.prototype, name, {get: () => false});
          }
        });
        await view.goto(server.url);
        await waitFor(view, (s) => s.framesDrawn > 0, 'the first picture');
        assert.equal(await view.evaluate(() => document.getElementById('full')), null);
        assert.equal((await state(view)).button, null);
      } finally {
        await view.close();
      }
    });
  }
});
