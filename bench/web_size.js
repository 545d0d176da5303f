// Where the page's bytes go: the WebAssembly (inlined as base64), the script (emscripten's
// runtime and the page's own part, console/web/page.js, shown shortened alone too: the two are
// shortened as one in the page) and the HTML with its style. Each part is gzipped alone; parts compress a little
// better together, so they add up to slightly more than the whole.
// Usage: node web_size.js PAGE.html PAGE.js   (NODE_PATH with Debian's terser)
'use strict';
const fs = require('node:fs');
const zlib = require('node:zlib');
const {minify} = require('terser');

const gzipped = (text) => zlib.gzipSync(Buffer.from(text), {level: 9}).length;

async function main(file, script) {
  const page = fs.readFileSync(file, 'utf8');
  const open = page.indexOf('<script>') + '<script>'.length;
  const close = page.lastIndexOf('</script>');
  const code = page.slice(open, close);
  const wasm = /base64,([A-Za-z0-9+/=]+)/.exec(code)[1];
  const own = (await minify(fs.readFileSync(script, 'utf8'), {compress: {passes: 2}, mangle: true})).code;
  const script_ = code.replace(wasm, '');
  const html = page.slice(0, open) + page.slice(close);
  const rows = [
    ['WebAssembly (base64)', wasm],
    ['script (runtime + page.js)', script_],
    ['  page.js alone', own],
    ['HTML and style', html],
    ['whole page', page],
  ];
  console.log(`${'part'.padEnd(28)}${'bytes'.padStart(8)}${'gzipped'.padStart(10)}`);
  for (const [name, text] of rows) {
    console.log(`${name.padEnd(28)}${String(Buffer.byteLength(text)).padStart(8)}${
        String(gzipped(text)).padStart(10)}`);
  }
  console.log(`WebAssembly binary: ${Buffer.from(wasm, 'base64').length} bytes`);
}

main(process.argv[2], process.argv[3]).catch((error) => {
  console.error(`web_size.js: ${error.message}`);
  process.exit(1);
});
