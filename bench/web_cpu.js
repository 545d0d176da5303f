// What the page costs beside the cheapest page doing the same drawing (bench/cheapest.html):
// the share of one core that the whole browser (every process it started) uses over 5 s of
// the hold, the fire and the closing screen, headless and without a GPU, each case in a fresh
// browser whose window is the viewport's size, the two cases taking turns to go first,
// several rounds. It prints the medians, the median of each round's ratio of page to cheapest
// page, the blink changes drawn a second at the end against those due, what the page costs
// hidden behind a blank tab during the fire, and the first picture.
// Usage: node web_cpu.js ENGINE PAGE.html CHEAPEST.html [ROUNDS [WIDTHxHEIGHT]]
//   ENGINE: chromium, firefox or webkit (under an X server: xvfb-run); needs NODE_PATH with
//   puppeteer-core, as the page's tests install it. Default 4 rounds at 960x720.
'use strict';
const fs = require('node:fs');
const {pathToFileURL} = require('node:url');

const [engine, page, cheapest, roundsText = '4', sizeText = '960x720'] = process.argv.slice(2);
process.env.OSMER_ENGINE = engine;
const {open, waitFor, sleep} = require('../tests/web/support/browser');

const windowMs = 5000;
const settleMs = 300;  // after a change of phase, before measuring
const refreshMs = 404100 / 28322;
const blinksDue = 1000 / (8 * refreshMs);  // the cursor changes every 8 refreshes: 8.76 a second
const phases = ['hold', 'fire', 'end'];
const size = /^(\d+)x(\d+)$/.exec(sizeText);
if (!size || !(Number(roundsText) >= 1)) {
  console.error(`web_cpu.js: rounds ${roundsText} and size ${sizeText}: expected a count and WIDTHxHEIGHT`);
  process.exit(2);
}
const viewport = {width: Number(size[1]), height: Number(size[2])};

// Every process: pid -> ppid.
function parents() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    table.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
  }
  return table;
}

// The CPU time (ns) of each thread of every process below root, root too: tid -> ns. The
// scheduler's own count (schedstat) is exact, where /proc/PID/stat's ticks sample at 100 Hz:
// a tick is 0.2 % of a core over 5 s, a tenth of what the closing screen costs.
function threadTimes(root) {
  const table = parents();
  const inTree = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, ppid] of table) {
      if (!inTree.has(pid) && inTree.has(ppid)) {
        inTree.add(pid);
        grown = true;
      }
    }
  }
  const times = new Map();
  for (const pid of inTree) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      // gone meanwhile
    }
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8');
        times.set(tid, Number(stat.split(' ')[0]));
      } catch {
        // gone meanwhile
      }
    }
  }
  return times;
}

// The share of one core over the window, and what `draws` (a count in the page) rose by a second.
async function measure(view, draws) {
  const root = view.pid;
  const before = threadTimes(root);
  const drawsBefore = await view.evaluate(draws);
  const started = Date.now();
  await sleep(windowMs);
  const seconds = (Date.now() - started) / 1000;
  let ns = 0;
  for (const [tid, time] of threadTimes(root)) ns += time - (before.get(tid) || 0);
  const drawn = (await view.evaluate(draws)) - drawsBefore;
  return {share: 100 * ns / 1e9 / seconds, drawsPerSecond: drawn / seconds};
}

async function runPage() {
  const view = await open({viewport, sizedWindow: true});
  try {
    const drawn = () => window.osmerState.framesDrawn;
    await view.goto(pathToFileURL(page).href);
    await waitFor(view, (s) => s.phase === 'delay' && s.delayMs === 6666, 'the hold');
    // The first picture: the first paint with content (the canvas), on the page's clock.
    const first = await view.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return paint ? paint.startTime : null;
    });
    await sleep(settleMs);
    const hold = await measure(view, drawn);
    await waitFor(view, (s) => s.phase === 'fire', 'the fire', 20000);
    await sleep(settleMs);
    const fire = await measure(view, drawn);
    // The fire behind another tab, a blank one: what a hidden page costs, that tab included.
    // WebDriver has no second tab to show.
    let hidden = null;
    if (view.browser) {
      const other = await view.browser.newPage();
      await other.bringToFront();
      await waitFor(view, (s) => s.hidden, 'the page hidden', 5000);
      await sleep(settleMs);
      hidden = await measure(view, drawn);
      await view.page.bringToFront();
      await other.close();
      await waitFor(view, (s) => !s.hidden, 'the page shown', 5000);
    }
    await view.press('Enter');
    await waitFor(view, (s) => s.phase === 'end', 'the end', 5000);
    await sleep(settleMs);
    const end = await measure(view, drawn);
    const box = (await view.evaluate(() => window.osmerState.layout)).box;
    return {hold, fire, hidden, end, first, box};
  } finally {
    await view.close();
  }
}

async function runCheapest() {
  const view = await open({viewport, sizedWindow: true});
  try {
    const result = {first: null};
    await view.goto(`${pathToFileURL(cheapest).href}#hold`);
    // The page's hold starts 4 s after it loads, when the browser's own start-up work is done.
    await sleep(4000);
    for (const phase of phases) {
      await view.evaluate((p) => { location.hash = p; }, phase);
      await sleep(settleMs);
      const [drawing, failure] = await view.evaluate(() => [window.phase, window.failure]);
      if (drawing !== phase) throw new Error(`the cheapest page does not draw ${phase}: ${failure}`);
      result[phase] = await measure(view, () => window.draws);
    }
    result.box = await view.evaluate(() => window.box);
    return result;
  } finally {
    await view.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const rounds = Number(roundsText);
  const runs = {page: [], cheapest: []};
  const cases = {page: runPage, cheapest: runCheapest};
  for (let round = 0; round < rounds; ++round) {
    const order = round % 2 ? ['cheapest', 'page'] : ['page', 'cheapest'];
    for (const name of order) runs[name].push(await cases[name]());
  }
  const of = (name, phase, key) => median(runs[name].map((run) => run[phase][key]));
  // Each round's page against the cheapest page of the same round, so that a machine busier
  // in one round than in another moves both.
  const ratio = (phase) => median(runs.page.map((run, i) => run[phase].share / runs.cheapest[i][phase].share));
  for (let i = 0; i < rounds; ++i) {
    const [a, b] = [runs.page[i].box, runs.cheapest[i].box];
    if (a.join() !== b.join()) throw new Error(`the page's box ${a} is not the cheapest page's ${b}`);
  }
  const cell = (value) => `${value.toFixed(1).padStart(5)} %`;
  console.log(`${engine} ${viewport.width}x${viewport.height} (box ${runs.page[0].box.join(',')}), ` +
              `${rounds} rounds, median share of one core:`);
  console.log(`  ${''.padEnd(14)}${phases.map((p) => p.padStart(9)).join('')}`);
  for (const name of ['page', 'cheapest']) {
    console.log(`  ${name.padEnd(14)}${phases.map((p) => cell(of(name, p, 'share')).padStart(9)).join('')}`);
  }
  console.log(`  ${'page/cheapest'.padEnd(14)}${phases.map((p) => `${ratio(p).toFixed(2)}x`.padStart(9)).join('')}` +
              '   (median of the rounds\' ratios)');
  for (const name of ['page', 'cheapest']) {
    console.log(`  ${name} round by round (hold/fire/end): ${runs[name].map((run) =>
        phases.map((p) => run[p].share.toFixed(1)).join('/')).join(', ')}`);
  }
  const ends = runs.page.map((run) => run.end.drawsPerSecond);
  console.log(`  blink changes drawn at the end: ${ends.map((d) => d.toFixed(2)).join(', ')} a second` +
              ` (cheapest page ${of('cheapest', 'end', 'drawsPerSecond').toFixed(2)}; due ${blinksDue.toFixed(2)})`);
  console.log(`  fire draws a second: page ${of('page', 'fire', 'drawsPerSecond').toFixed(1)}, ` +
              `cheapest page ${of('cheapest', 'fire', 'drawsPerSecond').toFixed(1)}`);
  const hidden = runs.page.map((run) => run.hidden).filter((h) => h);
  if (hidden.length) {
    console.log(`  page hidden in the fire: ${median(hidden.map((h) => h.share)).toFixed(2)} % ` +
                `(the whole browser, a blank tab in front), ${median(hidden.map((h) => h.drawsPerSecond))} draws a second`);
  }
  const firsts = runs.page.map((run) => run.first).filter((f) => f !== null);
  if (firsts.length) console.log(`  first picture: ${median(firsts).toFixed(0)} ms (median)`);
}

main().catch((error) => {
  console.error(`web_cpu.js: ${error.message}`);
  process.exit(1);
});
