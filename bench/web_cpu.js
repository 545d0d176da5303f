// What the page costs while it stands still and while the fire runs: the share of one core
// that the whole browser (every process it started) uses over 5 s of the hold, the fire and
// the closing screen, headless and without a GPU; and when the first picture was painted.
// Usage: node web_cpu.js ENGINE PAGE.html   (ENGINE: chromium or firefox; needs NODE_PATH
// with puppeteer-core, as the page's tests install it)
'use strict';
const fs = require('node:fs');
const {pathToFileURL} = require('node:url');

const [engine, file] = process.argv.slice(2);
process.env.OSMER_ENGINE = engine;
const {open, waitFor, sleep} = require('../tests/web/support/browser');

const ticksPerSecond = 100;  // USER_HZ, the unit of /proc/PID/stat's times on Linux
const windowMs = 5000;

// Every process below root, root too: pid -> {ppid, ticks}.
function processes() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    table.set(Number(name), {ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12])});
  }
  return table;
}

function treeTicks(root) {
  const table = processes();
  const inTree = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, {ppid}] of table) {
      if (!inTree.has(pid) && inTree.has(ppid)) {
        inTree.add(pid);
        grown = true;
      }
    }
  }
  let ticks = 0;
  for (const pid of inTree) ticks += table.get(pid)?.ticks || 0;
  return ticks;
}

async function share(root) {
  const before = treeTicks(root);
  const started = Date.now();
  await sleep(windowMs);
  const ticks = treeTicks(root) - before;
  return (100 * ticks / ticksPerSecond) / ((Date.now() - started) / 1000);
}

async function main() {
  const view = await open({viewport: {width: 960, height: 720}});
  try {
    const root = view.browser.process().pid;
    await view.goto(pathToFileURL(file).href);
    await waitFor(view, (s) => s.phase === 'delay' && s.delayMs === 6666, 'the hold');
    // The first picture: the first paint with content (the canvas), on the page's clock.
    const first = await view.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return paint ? paint.startTime : null;
    });
    await sleep(300);
    const hold = await share(root);
    await waitFor(view, (s) => s.phase === 'fire', 'the fire', 20000);
    await sleep(300);
    const fire = await share(root);
    await view.press('Enter');
    await waitFor(view, (s) => s.phase === 'end', 'the end', 5000);
    await sleep(300);
    const end = await share(root);
    console.log(`${engine.padEnd(8)} hold ${hold.toFixed(1).padStart(5)} %   fire ${
        fire.toFixed(1).padStart(5)} %   end ${end.toFixed(1).padStart(5)} %   first picture ${
        first === null ? '-' : first.toFixed(0)} ms`);
  } finally {
    await view.close();
  }
}

main().catch((error) => {
  console.error(`web_cpu.js: ${error.message}`);
  process.exit(1);
});
