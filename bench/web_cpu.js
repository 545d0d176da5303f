// What the page costs beside the cheapest page doing the same drawing (bench/cheapest.html):
// the share of one core that the whole browser (every process it started) uses over 5 s of
// the hold, the fire and the closing screen, headless and without a GPU, each case in a fresh
// browser whose window is the viewport's size, the two side by side over the same seconds (so
// a busy machine weighs on both alike), several rounds. It prints the medians, the median of each round's ratio of page to cheapest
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

// The share of one core each browser used over the same window, and what its `draws` (a count
// in the page) rose by a second: [view, draws] pairs in, one figure each out.
async function measure(...cases) {
  const before = cases.map(([view]) => threadTimes(view.pid));
  const drawsBefore = await Promise.all(cases.map(([view, draws]) => view.evaluate(draws)));
  const started = Date.now();
  await sleep(windowMs);
  const seconds = (Date.now() - started) / 1000;
  return Promise.all(cases.map(async ([view, draws], i) => {
    let ns = 0;
    for (const [tid, time] of threadTimes(view.pid)) ns += time - (before[i].get(tid) || 0);
    const drawn = (await view.evaluate(draws)) - drawsBefore[i];
    return {share: 100 * ns / 1e9 / seconds, drawsPerSecond: drawn / seconds, seconds};
  }));
}

// One round: the page and the cheapest page, each in a browser of its own, side by side, each
// phase measured over the same seconds in both, so that the machine's load weighs on both.
async function runRound() {
  const [view, baseline] = await Promise.all([open({viewport, sizedWindow: true}),
                                              open({viewport, sizedWindow: true})]);
  const drawn = () => window.osmerState.framesDrawn;
  const baselineDrawn = () => window.draws;
  const draw = async (phase) => {
    await baseline.evaluate((p) => { location.hash = p; }, phase);
    await sleep(settleMs);
    const [drawing, failure] = await baseline.evaluate(() => [window.phase, window.failure]);
    if (drawing !== phase) throw new Error(`the cheapest page does not draw ${phase}: ${failure}`);
  };
  try {
    const result = {page: {}, cheapest: {}};
    await baseline.goto(`${pathToFileURL(cheapest).href}#hold`);
    await view.goto(pathToFileURL(page).href);
    await waitFor(view, (s) => s.phase === 'delay' && s.delayMs === 6666, 'the hold');
    // The first picture: the first paint with content (the canvas), on the page's clock.
    result.page.first = await view.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return paint ? paint.startTime : null;
    });
    await draw('hold');
    [result.page.hold, result.cheapest.hold] = await measure([view, drawn], [baseline, baselineDrawn]);
    await waitFor(view, (s) => s.phase === 'fire', 'the fire', 20000);
    await draw('fire');
    const making = () => window.osmerState.makingMs;
    const makingBefore = await view.evaluate(making);
    [result.page.fire, result.cheapest.fire] = await measure([view, drawn], [baseline, baselineDrawn]);
    // The page's own making of its pictures (osmer_draw), a draw, on the page's clock.
    const {fire} = result.page;
    fire.makingMs = (await view.evaluate(making) - makingBefore) / (fire.drawsPerSecond * fire.seconds);
    // The fire behind another tab, a blank one: what a hidden page costs, that tab included.
    // WebDriver has no second tab to show.
    result.page.hidden = null;
    if (view.browser) {
      const other = await view.browser.newPage();
      await other.bringToFront();
      await waitFor(view, (s) => s.hidden, 'the page hidden', 5000);
      await sleep(settleMs);
      [result.page.hidden] = await measure([view, drawn]);
      await view.page.bringToFront();
      await other.close();
      await waitFor(view, (s) => !s.hidden, 'the page shown', 5000);
    }
    await view.press('Enter');
    await waitFor(view, (s) => s.phase === 'end', 'the end', 5000);
    await draw('end');
    [result.page.end, result.cheapest.end] = await measure([view, drawn], [baseline, baselineDrawn]);
    result.page.box = (await view.evaluate(() => window.osmerState.layout)).box;
    result.cheapest.box = await baseline.evaluate(() => window.box);
    return result;
  } finally {
    await Promise.all([view.close(), baseline.close()]);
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
  for (let round = 0; round < rounds; ++round) {
    const {page: one, cheapest: other} = await runRound();
    runs.page.push(one);
    runs.cheapest.push(other);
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
  const making = runs.page.map((run) => run.fire.makingMs).filter((m) => Number.isFinite(m));
  if (making.length) {
    console.log(`  the page making a fire picture (osmer_draw): ${median(making).toFixed(3)} ms (median)`);
  }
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
