// Shortens the one script of a page in place with terser: names within it mangled, code
// compressed, and emscripten's longest hints to whoever builds the page (a visitor never
// meets them: the page's WebAssembly is inlined, its memory fixed) cut to their first words.
// Usage: node minify.js PAGE.html
'use strict';
const fs = require('node:fs');
const {minify} = require('terser');

async function main(file) {
  const page = fs.readFileSync(file, 'utf8');
  const open = page.indexOf('<script>');
  const close = page.lastIndexOf('</script>');
  if (open < 0 || close < open || page.indexOf('<script>', open + 1) >= 0) {
    throw new Error(`${file}: expected one inline <script>`);
  }
  let script = page.slice(open + '<script>'.length, close);
  for (const hint of ['Memory size incompatibility issues', 'sync fetching of the wasm failed']) {
    // The hint's whole string literal, in whichever quotes it stands, escapes and all.
    script = script.replace(new RegExp(`(["'])(${hint})(?:\\\\.|(?!\\1)[^\\\\\\n])*\\1`), '$1$2$1');
  }
  const result = await minify(script, {compress: {passes: 2}, mangle: true});
  // No "</script" may appear in the script's text; terser never writes one of its own.
  if (/<\/script/i.test(result.code)) throw new Error(`${file}: the script names </script>`);
  const out = `${file}.minified`;
  fs.writeFileSync(out, page.slice(0, open) + '<script>' + result.code + page.slice(close));
  fs.renameSync(out, file);
}

main(process.argv[2]).catch((error) => {
  console.error(`minify.js: ${error.message}`);
  process.exit(1);
});
