// The page in one of three engines, chosen by OSMER_ENGINE: Debian's Chromium (puppeteer-core
// over the DevTools protocol), Firefox ESR (puppeteer-core over WebDriver BiDi) or WebKitGTK
// (MiniBrowser through WebKitWebDriver, plain W3C WebDriver). Each gives the tests the same
// small view of a page; a loopback server serves it.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {startWebKit} = require('./webdriver');

const engine = process.env.OSMER_ENGINE || 'chromium';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Serves the page at /osmer.html (and a page that embeds it in a frame at /frame.html) on
// 127.0.0.1 and keeps a list of every path asked for.
async function serve(file) {
  const page = fs.readFileSync(file);
  const frame = Buffer.from('<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">' +
      '<title>host</title><body style="margin:0"><p>A page that embeds the show.</p>' +
      '<iframe src="/osmer.html" style="width:640px;height:480px;border:0"></iframe>');
  const asked = [];
  const server = http.createServer((request, response) => {
    asked.push(request.url);
    const body = request.url === '/osmer.html' ? page : request.url === '/frame.html' ? frame : null;
    if (body) {
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(body);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const root = `http://127.0.0.1:${server.address().port}`;
  return {url: `${root}/osmer.html`, frameUrl: `${root}/frame.html`, asked,
    // Closing also ends the connections a browser keeps open, which would hold it up.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    })};
}

// A Chromium or Firefox of its own, with a fresh profile; with a window size, its window starts
// that large (not yet the viewport: the browser's own bars take some of it).
async function launchPuppeteer({reducedMotion, windowSize}) {
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `osmer-${engine}-`));
  let browser;
  if (engine === 'firefox') {
    browser = await puppeteer.launch({
      browser: 'firefox', protocol: 'webDriverBiDi', headless: true,
      executablePath: process.env.OSMER_FIREFOX || '/usr/bin/firefox-esr',
      userDataDir: profile, protocolTimeout: 120000,
      ...(windowSize && {args: [`--width=${windowSize.width}`, `--height=${windowSize.height}`],
                         defaultViewport: null}),
      extraPrefsFirefox: reducedMotion ? {'ui.prefersReducedMotion': 1} : {},
    });
  } else {
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-dev-shm-usage', '--mute-audio', `--user-data-dir=${profile}`,
    ];
    // No sandbox only where Chromium refuses one (as root).
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    if (windowSize) args.push(`--window-size=${windowSize.width},${windowSize.height}`);
    browser = await puppeteer.launch({
      executablePath: process.env.OSMER_CHROMIUM || '/usr/bin/chromium', headless: true, args,
      pipe: true, protocolTimeout: 120000, ...(windowSize && {defaultViewport: null}),
    });
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// Sizes a puppeteer browser's window so that the page's viewport is width x height CSS pixels:
// headless windows default to 780x580 (Chromium) and 1366x768 (Firefox), and an emulated
// viewport larger than the window is drawn only as far as the window reaches.
async function sizeWindow(browser, page, {width, height}) {
  const id = await page.windowId();
  for (let i = 0; i < 3; ++i) {
    const inner = await page.evaluate(() => [innerWidth, innerHeight]);
    if (inner[0] === width && inner[1] === height) return;
    const outer = await browser.getWindowBounds(id);
    await browser.setWindowBounds(id, {
      width: outer.width + width - inner[0], height: outer.height + height - inner[1]});
    await sleep(200);
  }
  const inner = await page.evaluate(() => [innerWidth, innerHeight]);
  throw new Error(`the window keeps a viewport of ${inner.join('x')}, not ${width}x${height}`);
}

// A view of a page in a puppeteer browser that records what a user would never want to see:
// console errors, uncaught exceptions, failed loads, and every request. With sizedWindow the
// window itself is sized to the viewport, nothing emulated.
async function puppeteerView(browser, viewport, reducedMotion, sizedWindow) {
  const page = await browser.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()}`));
  page.on('request', (request) => requests.push(request.url()));
  if (reducedMotion && engine === 'chromium') {
    await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: 'reduce'}]);
  }
  const touch = engine === 'chromium';
  const view = {
    engine, page, problems, requests, touch,
    goto: (url) => page.goto(url),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    setViewport: (v) => page.setViewport({hasTouch: touch, ...v}),
    screenshot: async () => Buffer.from(await page.screenshot({type: 'png'})),
    // F keys go as Chromium gets them from the system, as shortcuts do.
    press: (name) => (engine === 'chromium' && /^F\d+$/.test(name) ?
        chromiumShortcut(page, null, name) : page.keyboard.press(name)),
    async shortcut(modifier, name) {
      if (engine === 'chromium') return chromiumShortcut(page, modifier, name);
      await page.keyboard.down(modifier);
      await page.keyboard.press(name);
      await page.keyboard.up(modifier);
    },
    // A tap where the engine takes touch input here, else a click: both are a pointer down.
    async tap(x, y, times = 1) {
      for (let i = 0; i < times; ++i) {
        if (i > 0) await sleep(120);
        if (touch) await page.touchscreen.tap(x, y);
        else await page.mouse.click(x, y);
      }
    },
    click: (x, y) => page.mouse.click(x, y),
    close: () => page.close(),
  };
  if (sizedWindow) {
    view.setViewport = (v) => sizeWindow(browser, page, v);
  }
  await view.setViewport(viewport);
  return view;
}

// Chromium drops a raw Ctrl+C before the page sees it (puppeteer sends keys that type nothing
// that way), so a shortcut goes over the DevTools protocol as full key-downs.
async function chromiumShortcut(page, modifier, name) {
  const bits = modifier ? {Alt: 1, Control: 2, Meta: 4, Shift: 8}[modifier] : 0;
  const fkey = /^F\d+$/.test(name);
  const key = fkey ? name : name.replace(/^Key/, '').toLowerCase();
  const code = fkey || name.startsWith('Key') ? name : `Key${name.toUpperCase()}`;
  const keyCode = fkey ? 111 + Number(name.slice(1)) : key.toUpperCase().charCodeAt(0);
  const session = await page.createCDPSession();
  const common = {key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode,
    modifiers: bits};
  await session.send('Input.dispatchKeyEvent', {type: 'keyDown', ...common});
  await session.send('Input.dispatchKeyEvent', {type: 'keyUp', ...common});
  await session.detach();
}

// A WebKit view: the driver's one window. WebDriver shows neither the console nor requests;
// the page's own state and the server's log stand in for them.
async function webkitView(viewport, reducedMotion) {
  const settings = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-webkit-'));
  // WebKitGTK answers prefers-reduced-motion from GTK's own animation setting.
  fs.mkdirSync(path.join(settings, 'gtk-3.0'));
  fs.writeFileSync(path.join(settings, 'gtk-3.0', 'settings.ini'),
                   `[Settings]\ngtk-enable-animations=${reducedMotion ? 0 : 1}\n`);
  const session = await startWebKit({XDG_CONFIG_HOME: settings});
  const view = {
    engine, problems: [], requests: null, touch: false, pid: session.pid,
    goto: (url) => session.goto(url),
    evaluate: (fn, ...args) => session.evaluate(fn, ...args),
    setViewport: (v) => session.setViewport(v),
    screenshot: () => session.screenshot(),
    press: (name) => session.press(name),
    shortcut: (modifier, name) => session.shortcut(modifier, name),
    tap: (x, y, times = 1) => session.pointer('mouse', x, y, times),
    click: (x, y) => session.pointer('mouse', x, y),
    async close() {
      await session.close();
      fs.rmSync(settings, {recursive: true, force: true});
    },
  };
  await view.setViewport(viewport);
  return view;
}

// Opens a view of a page in a browser of its own; closing the view closes the browser. Its pid
// is the browser's first process, which starts all the others. With sizedWindow the viewport
// is the window's own (as WebKit's always is), not an emulated one.
async function open({viewport = {width: 960, height: 720}, reducedMotion = false,
                     sizedWindow = false} = {}) {
  if (engine === 'webkit') return webkitView(viewport, reducedMotion);
  const browser = await launchPuppeteer({reducedMotion, windowSize: sizedWindow && viewport});
  const view = await puppeteerView(browser, viewport, reducedMotion, sizedWindow);
  view.browser = browser;
  view.pid = browser.process().pid;
  const close = view.close;
  view.close = async () => {
    await close().catch(() => {});
    await browser.close();
  };
  return view;
}

// The show's state as the page reports it (its test hook), in the page or in its frame.
function state(view, inFrame = false) {
  return view.evaluate((frame) => {
    const target = frame ? document.querySelector('iframe').contentWindow : window;
    return target.osmerState;
  }, inFrame);
}

// Polls the show's state until the condition holds, so a loaded machine makes a test slower,
// not failing; fails with the last state after timeoutMs (a generous bound).
async function waitFor(view, condition, what, timeoutMs = 60000, inFrame = false) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await state(view, inFrame);
    if (last && condition(last)) return last;
    if (Date.now() > until) {
      throw new Error(`timed out waiting for ${what}; state ${JSON.stringify(last)}`);
    }
    await sleep(20);
  }
}

// The canvas's 720x400 RGBA pixels.
async function canvasPixels(view) {
  const base64 = await view.evaluate(() => {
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

// Where an element lies, in CSS pixels of the viewport.
function rectOf(view, selector) {
  return view.evaluate((s) => {
    const element = document.querySelector(s);
    if (!element || element.hidden) return null;
    const r = element.getBoundingClientRect();
    return {x: r.x, y: r.y, w: r.width, h: r.height};
  }, selector);
}

module.exports = {engine, serve, open, state, waitFor, canvasPixels, rectOf, sleep};
