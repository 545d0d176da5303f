// The README's picture of the web page: build-web/osmer.html in headless Chromium, in a
// 640x400 viewport, taken once the fire has shown 350 frames (a frame or two more, as the
// page runs on real time), and written with a palette of the few colours it holds.
//   NODE_PATH=build/web-tests/node_modules node scripts/web_screenshot.js PAGE OUT.png
// (the web tests install puppeteer-core there: ctest -R web_page_setup)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const {PNG} = require('pngjs');
const {serve, open, waitFor} = require(path.join(__dirname, '../tests/web/support/browser'));

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit indexed PNG of RGBA pixels that hold at most 256 opaque colours.
function indexedPng(screenshot) {
  const {width, height, data} = PNG.sync.read(screenshot);
  const index = new Map();
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const colour = data.readUInt32BE(4 * (y * width + x)) >>> 8;
      if (!index.has(colour)) index.set(colour, index.size);
      rows[y * (width + 1) + 1 + x] = index.get(colour);
    }
  }
  if (index.size > 256) throw new Error(`the screenshot has ${index.size} colours`);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 3, 0, 0, 0], 8);  // 8 bits an index, a palette, no interlace
  const palette = Buffer.alloc(3 * index.size);
  for (const [colour, i] of index) palette.writeUIntBE(colour, 3 * i, 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('PLTE', palette), chunk('IDAT', zlib.deflateSync(rows, {level: 9})),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function main() {
  const [pageFile, out] = process.argv.slice(2);
  if (!pageFile || !out) throw new Error('usage: web_screenshot.js PAGE OUT.png');
  const server = await serve(pageFile);
  const view = await open({viewport: {width: 640, height: 400}});
  try {
    await view.goto(server.url);
    await waitFor(view, (s) => s.phase === 'fire' && s.fireFrames >= 350, '350 fire frames');
    fs.writeFileSync(out, indexedPng(await view.screenshot()));
    if (view.problems.length > 0) throw new Error(view.problems.join('; '));
  } finally {
    await view.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(`web_screenshot: ${error.message}`);
  process.exit(1);
});
