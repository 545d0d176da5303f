// What the canvas must show: osmer-capture's PNG of the same moment, in each phase of its
// blinking characters and its cursor (they blink at rates of their own).
'use strict';
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {PNG} = require('pngjs');

const capture = process.env.OSMER_CAPTURE;

// RGBA pixels of the 720x400 picture at a point, with blinking characters and the cursor each
// shown or hidden ('on' or 'off').
function picture(point, blink, cursor) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-expected-'));
  try {
    const file = path.join(dir, 'picture.png');
    execFileSync(capture, ['--blink', blink, '--cursor', cursor, point, file]);
    const png = PNG.sync.read(fs.readFileSync(file));
    if (png.width !== 720 || png.height !== 400) throw new Error(`${file}: ${png.width}x${png.height}`);
    return png.data;
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

// The four phases, named 'blink on, cursor off' and so on.
function pictures(point) {
  const all = {};
  for (const blink of ['on', 'off']) {
    for (const cursor of ['on', 'off']) {
      all[`blink ${blink}, cursor ${cursor}`] = picture(point, blink, cursor);
    }
  }
  return all;
}

// Which phase the pixels show exactly, or null with the number of pixels that differ from the
// nearest phase.
function phaseOf(pixels, expected) {
  for (const [phase, other] of Object.entries(expected)) {
    if (pixels.equals(other)) return {phase};
  }
  const differing = (other) => {
    let count = 0;
    for (let i = 0; i < other.length; i += 4) {
      if (other.readUInt32LE(i) !== pixels.readUInt32LE(i)) ++count;
    }
    return count;
  };
  return {phase: null, differing: Math.min(...Object.values(expected).map(differing))};
}

module.exports = {pictures, phaseOf};
