// What the canvas must show: osmer-capture's PNG of the same moment, in both blink phases.
'use strict';
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {PNG} = require('pngjs');

const capture = process.env.OSMER_CAPTURE;

// RGBA pixels of the 720x400 picture at a point, with blinking cells and the cursor shown or
// hidden.
function picture(point, blink) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-expected-'));
  try {
    const file = path.join(dir, 'picture.png');
    execFileSync(capture, ['--blink', blink, point, file]);
    const png = PNG.sync.read(fs.readFileSync(file));
    if (png.width !== 720 || png.height !== 400) throw new Error(`${file}: ${png.width}x${png.height}`);
    return png.data;
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

function pictures(point) {
  return {on: picture(point, 'on'), off: picture(point, 'off')};
}

// Which blink phase the pixels show exactly, or null with the number of pixels that differ
// from the nearer phase.
function phaseOf(pixels, expected) {
  if (pixels.equals(expected.on)) return {phase: 'on'};
  if (pixels.equals(expected.off)) return {phase: 'off'};
  const differing = (other) => {
    let count = 0;
    for (let i = 0; i < other.length; i += 4) {
      if (other.readUInt32LE(i) !== pixels.readUInt32LE(i)) ++count;
    }
    return count;
  };
  return {phase: null, differing: Math.min(differing(expected.on), differing(expected.off))};
}

module.exports = {pictures, phaseOf};
