// The picture on a phone held upright and at the device pixel ratios screens have: the largest
// 4:3 box that fits in whole device pixels, centred on black, every pixel one of the 16 colours
// (no edge blended with the black) and the whole picture there, every row and column.
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {PNG} = require('pngjs');
const {engine, serve, open, state, waitFor, rectOf, sleep} = require('./support/browser');
const {pictures} = require('./support/expected');

const palette = new Set([
  0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
  0x555555, 0x5555FF, 0x55FFFF, 0x55FF55, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
]);

// Viewports in CSS pixels. WebDriver sets no device pixel ratio, so WebKit takes those at 1.
const allCases = [
  {width: 1000, height: 600, deviceScaleFactor: 1},
  {width: 360, height: 740, deviceScaleFactor: 3, phone: true},
  {width: 800, height: 600, deviceScaleFactor: 1.25},
  {width: 700, height: 500, deviceScaleFactor: 1.5},
  {width: 500, height: 900, deviceScaleFactor: 2},
  {width: 412, height: 600, deviceScaleFactor: 2.625},
  {width: 390, height: 844, deviceScaleFactor: 3},
];
const cases = engine === 'webkit' ? allCases.filter((c) => c.deviceScaleFactor === 1) : allCases;

// Checks a screenshot against the picture (in any phase of its blinking): black outside the box;
// inside, each device pixel is the picture's pixel nearest its centre (sharp, nothing
// blended), and so every row and column of the picture shows.
function compare(shot, box, expected) {
  const phases = Object.values(expected);
  let outside = 0;
  let wrong = 0;
  const rows = new Set();
  const columns = new Set();
  for (let y = 0; y < shot.height; ++y) {
    for (let x = 0; x < shot.width; ++x) {
      const i = 4 * (y * shot.width + x);
      const rgb = (shot.data[i] << 16) | (shot.data[i + 1] << 8) | shot.data[i + 2];
      const inBox = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
      if (!inBox) {
        if (rgb !== 0) ++outside;
        continue;
      }
      if (!palette.has(rgb)) {
        ++wrong;
        continue;
      }
      // Nearest-neighbour scaling may round a centre either way: one of the two nearest.
      const u = (x - box.x + 0.5) * 720 / box.w;
      const v = (y - box.y + 0.5) * 400 / box.h;
      let found = false;
      for (const cu of [Math.floor(u), Math.round(u) - 1, Math.round(u)]) {
        for (const cv of [Math.floor(v), Math.round(v) - 1, Math.round(v)]) {
          if (cu < 0 || cv < 0 || cu >= 720 || cv >= 400 || found) continue;
          const j = 4 * (cv * 720 + cu);
          if (phases.some((p) => ((p[j] << 16) | (p[j + 1] << 8) | p[j + 2]) === rgb)) {
            found = true;
            columns.add(cu);
            rows.add(cv);
          }
        }
      }
      if (!found) ++wrong;
    }
  }
  return {outside, wrong, rows: rows.size, columns: columns.size};
}

test(`the picture keeps 4:3 and sharp pixels at any size in ${engine}`, async (t) => {
  const server = await serve(process.env.OSMER_PAGE);
  const view = await open({viewport: cases[0]});
  t.after(async () => {
    try {
      await view.close();
    } finally {
      await server.close();
    }
  });
  // The hold: a screen full of colour and glyphs that stays still, for 6.7 s.
  const inHold = (s) => s.phase === 'delay' && s.delayMs === 6666 && s.drawnMs > s.delayAtMs;
  const toHold = async () => {
    await view.goto(server.url);
    await waitFor(view, inHold, 'the hold');
  };
  await toHold();
  const expected = pictures('credits');

  for (const viewport of cases) {
    const name = `${viewport.phone ? 'phone ' : ''}${viewport.width}x${viewport.height} at ${
        viewport.deviceScaleFactor}x`;
    await t.test(name, async () => {
      await view.setViewport(viewport);
      await sleep(300);
      const s = await state(view);
      const ratio = viewport.deviceScaleFactor;
      assert.equal(s.layout.ratio, ratio);
      const [x, y, w, h] = s.layout.box;
      assert.equal(w * 3, h * 4, 'the box is 4:3');
      const step = s.layout.step;
      assert.ok(w + 4 * step > s.layout.room[0] || h + 3 * step > s.layout.room[1],
                `the box ${w}x${h} is the largest that fits`);
      const rect = await rectOf(view, '#screen');
      for (const [got, want] of [[rect.x, x], [rect.y, y], [rect.w, w], [rect.h, h]]) {
        assert.ok(Math.abs(got * ratio - want) < 0.01, `the canvas lies at ${JSON.stringify(rect)}`);
      }
      const button = await rectOf(view, '#full');
      if (button) {
        const inBand = button.x * ratio >= x + w - 0.5 || button.y * ratio >= y + h - 0.5;
        assert.equal(s.button.split(' ')[0], inBand ? 'band' : 'over', 'the button in the band');
        assert.ok(inBand || button.w <= 28, 'a button over the picture is small');
      }
      // The note and the button aside, the screenshot is the picture alone.
      await view.evaluate(() => {
        for (const id of ['note', 'full']) {
          const element = document.getElementById(id);
          if (element) element.style.visibility = 'hidden';
        }
      });
      await sleep(100);
      let shot = PNG.sync.read(await view.screenshot());
      // A loaded machine may take longer than the hold: then the page is loaded again, and the
      // picture taken in its next hold.
      for (let tries = 1; !inHold(await state(view)); ++tries) {
        assert.ok(tries < 5, 'the hold ran out before the picture was taken, four times');
        t.diagnostic('the hold ran out before the picture was taken: once more');
        await toHold();
        await view.evaluate(() => {
          for (const id of ['note', 'full']) document.getElementById(id)?.style.setProperty('visibility', 'hidden');
        });
        await sleep(100);
        shot = PNG.sync.read(await view.screenshot());
      }
      await view.evaluate(() => {
        for (const id of ['note', 'full']) {
          const element = document.getElementById(id);
          if (element) element.style.visibility = '';
        }
      });
      // Engines round a fractional window width either way.
      assert.ok(Math.abs(shot.width - viewport.width * ratio) <= 1, `a screenshot ${shot.width} wide`);
      const result = compare(shot, {x, y, w, h}, expected);
      t.diagnostic(`box ${w}x${h} at ${x},${y}; button ${s.button}; ${JSON.stringify(result)}`);
      assert.equal(result.outside, 0, 'the letterbox is black');
      assert.equal(result.wrong, 0, 'every device pixel is the picture\'s pixel, unblended');
      assert.equal(result.columns, Math.min(720, w), 'every column shows');
      assert.equal(result.rows, Math.min(400, h), 'every row shows');
    });
  }

  await t.test('no errors', () => assert.deepEqual(view.problems, []));
});
