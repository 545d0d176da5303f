// Whether headless Chromium plays a video in real time: it plays the file once from the start
// in a <video> of a local page, muted, and counts the stalls (the element's `waiting`
// events once playing), the frames it dropped (getVideoPlaybackQuality) and how long the play
// took beside the video's own length. A figure for the README, not a test: the machine's load
// decides it as much as the file. No GPU, so the decoder is Chromium's own software one.
// Usage: node video_playback.js VIDEO.webm|VIDEO.mp4 [ROUNDS]   (needs NODE_PATH with
// puppeteer-core, as the page's tests install it)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const [video, roundsText = '2'] = process.argv.slice(2);

async function round() {
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-playback-'));
  const pages = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-playback-page-'));
  const args = ['--headless', '--disable-gpu', '--disable-dev-shm-usage',
    '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.OSMER_CHROMIUM || '/usr/bin/chromium', headless: true, args,
    pipe: true, protocolTimeout: 600000, dumpio: Boolean(process.env.OSMER_DUMPIO),
    // A loaded machine may take more than puppeteer's 30 s to start Chromium or a page.
    timeout: 180000,
  });
  try {
    // A page that shows the file (file:// pages may load file:// media).
    const html = path.join(pages, 'play.html');
    fs.writeFileSync(html, '<!doctype html><meta charset="utf-8"><body style="margin:0">' +
        `<video id="v" muted preload="auto" src="${pathToFileURL(path.resolve(video))}"></video>`);
    const page = await browser.newPage();
    page.setDefaultTimeout(180000);
    await page.goto(pathToFileURL(html).href);
    await page.evaluate(() => {
      const v = document.getElementById('v');
      window.played = {stalls: 0, started: 0, ended: 0, error: ''};
      v.addEventListener('playing', () => { if (!played.started) played.started = performance.now(); });
      v.addEventListener('waiting', () => { if (played.started) ++played.stalls; });
      v.addEventListener('ended', () => { played.ended = performance.now(); });
      v.addEventListener('error', () => { played.error = (v.error && v.error.message) || 'error'; });
    });
    // Loaded through before it plays, so a stall is the decoder's, not the loading's.
    await page.waitForFunction(() => document.getElementById('v').readyState >= 4,
        {timeout: 120000, polling: 200});
    await page.evaluate(() => { document.getElementById('v').play(); });
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      const r = await page.evaluate(() => {
        const v = document.getElementById('v');
        const quality = v.getVideoPlaybackQuality();
        return {...played, duration: v.duration, dropped: quality.droppedVideoFrames,
          total: quality.totalVideoFrames, size: `${v.videoWidth}x${v.videoHeight}`};
      });
      if (r.error) throw new Error(`cannot play: ${r.error}`);
      if (r.ended) return {...r, took: (r.ended - r.started) / 1000};
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
    fs.rmSync(pages, {recursive: true, force: true});
  }
}

(async () => {
  for (let i = 0; i < Number(roundsText); ++i) {
    const r = await round();
    console.log(`${path.basename(video)} ${r.size}: ${r.duration.toFixed(2)} s played in ` +
        `${r.took.toFixed(2)} s, ${r.stalls} stalls, ${r.dropped} of ${r.total} frames dropped`);
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
