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

function colour(isDefault, isRgb, isPalette, value) {
  if (isDefault) return 'default';
  if (isRgb) return '#' + value.toString(16).toUpperCase().padStart(6, '0');
  if (isPalette) return 'index ' + value;
  return 'unknown colour mode';
}

const attributes = ['Bold', 'Dim', 'Italic', 'Underline', 'Blink', 'Inverse', 'Invisible',
  'Strikethrough', 'Overline'];

// The cells row after row, one a line: "width|foreground|background|attributes|characters",
// the colours "default", "index N" or "#RRGGBB", the attributes those set ("Underline Bold"...),
// the characters last (they may hold a '|', never a line break). One string, not thousands of
// JSON values: the test reads a screen every frame.
function cellsOf(buffer) {
  const records = [];
  const cell = buffer.getNullCell();
  for (let y = 0; y < rows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    for (let x = 0; x < columns; ++x) {
      if (!line || !line.getCell(x, cell)) {
        records.push('1|missing|missing||');
        continue;
      }
      records.push([
        cell.getWidth(),
        colour(cell.isFgDefault(), cell.isFgRGB(), cell.isFgPalette(), cell.getFgColor()),
        colour(cell.isBgDefault(), cell.isBgRGB(), cell.isBgPalette(), cell.getBgColor()),
        attributes.filter((name) => cell['is' + name]()).join(' '),
        cell.getChars(),
      ].join('|'));
    }
  }
  return records.join('\n');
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
    if (ended) process.stdin.destroy();  // done: Node.js ends once standard output is written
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
    if (ended) {
      process.stderr.write('xterm_host: standard input ended inside a message\n');
      process.exitCode = 2;
    }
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
