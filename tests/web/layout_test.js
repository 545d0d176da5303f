// The picture at two window sizes, one of them on a high-DPI screen: the largest 4:3 box that
// fits, centred on black, and scaled without smoothing (every pixel one of the 16 colours).
'use strict';
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {PNG} = require('pngjs');
const {launch, serve, open, waitFor} = require('./support/browser');

const palette = new Set([
  0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
]);

// Viewports in CSS pixels and the box the picture must fill, in device pixels.
const cases = [
  {viewport: {width: 1000, height: 600, deviceScaleFactor: 1}, box: {x: 100, y: 0, w: 800, h: 600}},
  {viewport: {width: 500, height: 900, deviceScaleFactor: 2}, box: {x: 0, y: 525, w: 1000, h: 750}},
];

test('the picture keeps 4:3 and sharp pixels at any size', async (t) => {
  const server = await serve(process.env.OSMER_PAGE);
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await server.close();
  });
  const {page, problems} = await open(browser, cases[0].viewport);
  await page.goto(server.url);
  // The waves: a screen full of colour and glyphs.
  await waitFor(page, (s) => s.phase === 'delay' && s.delayMs === 666 && s.framesDrawn > 0,
                'the first wave');

  for (const {viewport, box} of cases) {
    await t.test(`${viewport.width}x${viewport.height} at ${viewport.deviceScaleFactor}x`, async () => {
      await page.setViewport(viewport);
      await new Promise((resolve) => setTimeout(resolve, 200));
      const shot = PNG.sync.read(Buffer.from(await page.screenshot({type: 'png'})));
      const scale = viewport.deviceScaleFactor;
      assert.equal(shot.width, viewport.width * scale);
      assert.equal(shot.height, viewport.height * scale);
      const rect = await page.$eval('#screen', (c) => {
        const r = c.getBoundingClientRect();
        return {x: r.x, y: r.y, w: r.width, h: r.height};
      });
      assert.deepEqual(
          {x: rect.x * scale, y: rect.y * scale, w: rect.w * scale, h: rect.h * scale}, box);
      let outside = 0;
      let strange = 0;
      for (let y = 0; y < shot.height; ++y) {
        for (let x = 0; x < shot.width; ++x) {
          const i = 4 * (y * shot.width + x);
          const rgb = (shot.data[i] << 16) | (shot.data[i + 1] << 8) | shot.data[i + 2];
          const inBox = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
          // The fullscreen control sits in the bottom-right corner, over the picture or not.
          const control = x >= shot.width - 60 * scale && y >= shot.height - 60 * scale;
          if (control) continue;
          if (!inBox && rgb !== 0) ++outside;
          if (inBox && !palette.has(rgb)) ++strange;
        }
      }
      assert.equal(outside, 0, 'the letterbox is black');
      assert.equal(strange, 0, 'every pixel of the picture is one of the 16 colours');
    });
  }

  await t.test('no errors', () => assert.deepEqual(problems, []));
});
