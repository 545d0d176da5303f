// Debian's Chromium, headless, driven by puppeteer-core; a loopback server for the page.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const chromium = process.env.OSMER_CHROMIUM || '/usr/bin/chromium';

// A browser of its own: a fresh profile, no network of its own making, no sandbox only where
// Chromium refuses one (as root).
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage', '--mute-audio', `--user-data-dir=${profile}`,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true, args, pipe: true, protocolTimeout: 120000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// Serves the one page at /osmer.html on 127.0.0.1 and keeps a list of every path asked for.
async function serve(file) {
  const page = fs.readFileSync(file);
  const asked = [];
  const server = http.createServer((request, response) => {
    asked.push(request.url);
    if (request.url === '/osmer.html') {
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/osmer.html`;
  return {url, asked, close: () => new Promise((resolve) => server.close(resolve))};
}

// A page that records what a user would never want to see: console errors, uncaught
// exceptions, failed loads, and every request it makes.
async function open(browser, viewport) {
  const page = await browser.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()}`));
  page.on('request', (request) => requests.push(request.url()));
  await page.setViewport(viewport || {width: 960, height: 720, hasTouch: true});
  return {page, problems, requests};
}

// The show's state as the page reports it (its test hook).
function state(page) {
  return page.evaluate(() => window.osmerState);
}

// Polls the show's state until the condition holds; fails with the last state after timeout.
async function waitFor(page, condition, what, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await state(page);
    if (condition(last)) return last;
    if (Date.now() > until) {
      throw new Error(`timed out waiting for ${what}; state ${JSON.stringify(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The canvas's 720x400 RGBA pixels.
async function canvasPixels(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

module.exports = {launch, serve, open, state, waitFor, canvasPixels};
