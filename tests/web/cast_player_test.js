// osmer-capture's .cast in asciinema's web player (npm's asciinema-player) in headless
// Chromium: played to its end at one refresh a frame, it shows the closing lines.
'use strict';
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {test} = require('node:test');
const {open} = require('./support/browser');

const refreshS = 404100 / 28322000;
// The player's browser bundle, where NODE_PATH finds the installed packages.
const bundle = (process.env.NODE_PATH || '').split(path.delimiter)
                   .map((modules) => path.join(modules, 'asciinema-player', 'dist', 'bundle'))
                   .find((dir) => fs.existsSync(dir));

const page = `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
<link rel="stylesheet" href="/asciinema-player.css"><div id="player"></div>
<script src="/asciinema-player.min.js"></script>
<script>
  window.castEnded = false;
  const player = AsciinemaPlayer.create('/show.cast', document.getElementById('player'),
                                        {autoPlay: true, speed: 4, minFrameTime: ${refreshS}});
  player.addEventListener('ended', () => { window.castEnded = true; });
</script>`;

// The player's page, its script and style, and the recording, on 127.0.0.1.
async function serve(cast) {
  const server = http.createServer((request, response) => {
    const name = request.url.slice(1);
    if (name === '' || name === 'index.html') {
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(page);
    } else if (name === 'show.cast') {
      response.writeHead(200, {'Content-Type': 'application/x-asciicast'});
      response.end(cast);
    } else if (/^asciinema-player[a-z-]*(\.min)?\.(js|css)$/.test(name)) {
      const type = name.endsWith('.css') ? 'text/css' : 'text/javascript';
      response.writeHead(200, {'Content-Type': type});
      response.end(fs.readFileSync(path.join(bundle, name)));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {url: `http://127.0.0.1:${server.address().port}/`,
          close: () => new Promise((resolve) => server.close(resolve))};
}

test('the .cast in asciinema-player', async (t) => {
  assert.ok(bundle, 'asciinema-player is not installed (tests/web/setup.sh installs it)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'osmer-cast-'));
  t.after(() => fs.rmSync(dir, {recursive: true, force: true}));
  // The fire ends before its first frame: the recording lasts 13.7 s, 3.4 s at speed 4.
  const castFile = path.join(dir, 'show.cast');
  const textFile = path.join(dir, 'end.txt');
  execFileSync(process.env.OSMER_CAPTURE, ['end', castFile, textFile]);
  const closing = fs.readFileSync(textFile, 'utf8').split('\n').filter((line) => line !== '');
  assert.ok(closing.length >= 5, 'the closing screen has its lines');

  const server = await serve(fs.readFileSync(castFile));
  t.after(() => server.close());
  const view = await open({viewport: {width: 1280, height: 1024}});
  t.after(() => view.close());
  const {page: tab, problems} = view;
  await tab.goto(server.url);
  await tab.waitForFunction(() => window.castEnded, {timeout: 60000});

  const shown = await tab.evaluate(() => {
    const term = document.querySelector('.ap-term-text') || document.querySelector('.ap-term');
    return term ? term.innerText : '';
  });
  // The text of the player's rows, in order (its markup may add blank lines between them).
  const rows = shown.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  assert.deepEqual(rows, closing.map((line) => line.trim()), `the player shows:\n${shown}`);
  assert.deepEqual(problems, []);
});
