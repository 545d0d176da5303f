'use strict';
// xterm.js (@xterm/headless: the terminal of VS Code, JupyterLab and most web IDEs, without its
// renderer) playing the terminal for a test, 80x50. Messages come in on standard input, each
// handled once the terminal has parsed everything before it:
//   "W <n>\n" and n bytes   what the program wrote to the terminal
//   "S\n"                   asks for the screen as it stands
// and go out on standard output, one JSON line each:
//   {"answer": "..."}       what the terminal answers the program (to go back through the pty)
//   {"screen": {...}}       the screen: every cell read through xterm.js's buffer API, the
//                           cursor, the active buffer, and the terminal's modes
// Usage: node xterm_host.js [--unicode11]   (--unicode11: VS Code's widths, its default)
const { Terminal } = require('@xterm/headless');

const columns = 80;
const rows = 50;
const unicode11 = process.argv.includes('--unicode11');
// The buffer and Unicode APIs are among those headless xterm.js calls proposed.
const terminal = new Terminal({ cols: columns, rows, allowProposedApi: true });
if (unicode11) {
  const { Unicode11Addon } = require('@xterm/addon-unicode11');
  terminal.loadAddon(new Unicode11Addon());
  terminal.unicode.activeVersion = '11';
}

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// The host's own questions to the terminal (DECRQM) are answered here, not to the program.
let ownReplies = null;
terminal.onData((data) => {
  if (ownReplies !== null) ownReplies += data;
  else send({ answer: data });
});

function colour(mode, isDefault, isRgb, value) {
  if (isDefault) return 'default';
  if (isRgb) return '#' + value.toString(16).toUpperCase().padStart(6, '0');
  return 'index ' + value;
}

const attributes = ['Bold', 'Dim', 'Italic', 'Underline', 'Blink', 'Inverse', 'Invisible',
  'Strikethrough', 'Overline'];

// Each cell: [characters, width, foreground, background, its attributes set ("Underline
// Bold"...)]. The foreground and background are "default", "index N" or "#RRGGBB".
function cellsOf(buffer) {
  const lines = [];
  const cell = buffer.getNullCell();
  for (let y = 0; y < rows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < columns; ++x) {
      if (!line || !line.getCell(x, cell)) {
        cells.push(['', 1, 'missing', 'missing', '']);
        continue;
      }
      cells.push([
        cell.getChars(),
        cell.getWidth(),
        colour(cell.getFgColorMode(), cell.isFgDefault(), cell.isFgRGB(), cell.getFgColor()),
        colour(cell.getBgColorMode(), cell.isBgDefault(), cell.isBgRGB(), cell.getBgColor()),
        attributes.filter((name) => cell['is' + name]()).join(' '),
      ]);
    }
    lines.push(cells);
  }
  return lines;
}

// DECRQM answers "CSI ? mode ; state $ y": 1 set, 2 reset (0 unknown).
function modeState(replies, mode) {
  const found = new RegExp('\\x1b\\[\\?' + mode + ';(\\d)\\$y').exec(replies);
  return found ? { 1: 'set', 2: 'reset', 3: 'set', 4: 'reset' }[found[1]] || 'unknown' : 'no answer';
}

function screen(done) {
  ownReplies = '';
  // Cursor visibility (DECTCEM) is not among xterm.js's public modes: asked as a program would.
  terminal.write('\x1b[?25$p', () => {
    const replies = ownReplies;
    ownReplies = null;
    const buffer = terminal.buffer.active;
    send({
      screen: {
        buffer: buffer.type,
        cursor: { row: buffer.cursorY, column: buffer.cursorX },
        baseY: buffer.baseY,
        viewportY: buffer.viewportY,
        modes: Object.assign({}, terminal.modes, {
          cursorVisible: modeState(replies, 25),
        }),
        cells: cellsOf(buffer),
      },
    });
    done();
  });
}

// Standard input as a queue of messages, handled one at a time in order.
let input = Buffer.alloc(0);
let busy = false;
let ended = false;
function next() {
  if (busy) return;
  const newline = input.indexOf(0x0a);
  if (newline < 0) {
    if (ended) process.exit(0);
    return;
  }
  const header = input.subarray(0, newline).toString('latin1');
  if (header === 'S') {
    input = input.subarray(newline + 1);
    busy = true;
    screen(() => { busy = false; next(); });
    return;
  }
  const write = /^W (\d+)$/.exec(header);
  if (!write) {
    process.stderr.write('xterm_host: a message it does not know: ' + JSON.stringify(header) + '\n');
    process.exit(2);
  }
  const size = Number(write[1]);
  if (input.length < newline + 1 + size) {
    if (ended) process.exit(0);
    return;
  }
  const bytes = Uint8Array.from(input.subarray(newline + 1, newline + 1 + size));
  input = input.subarray(newline + 1 + size);
  busy = true;
  terminal.write(bytes, () => { busy = false; next(); });
}
process.stdin.on('data', (chunk) => {
  input = Buffer.concat([input, chunk]);
  next();
});
process.stdin.on('end', () => {
  ended = true;
  next();
});
