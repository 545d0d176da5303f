// Keys as a user sends them. Puppeteer sends a key that types nothing as a raw key-down, and
// Chromium drops a raw Ctrl+C before the page sees it, so shortcuts go over the DevTools
// protocol as full key-downs; the page records every key-down it is given (recordKeys), so a
// test knows the page was asked.
'use strict';

async function recordKeys(page) {
  await page.evaluate(() => {
    window.keysSeen = [];
    addEventListener('keydown', (event) => {
      window.keysSeen.push({key: event.key, ctrl: event.ctrlKey, prevented: event.defaultPrevented});
    });
  });
}

function keysSeen(page) {
  return page.evaluate(() => window.keysSeen);
}

const modifierBits = {Alt: 1, Control: 2, Meta: 4, Shift: 8};

// A key-down and key-up sent as the browser gets them from the system.
async function dispatch(page, {key, code, keyCode, modifiers = [], text}) {
  const session = await page.createCDPSession();
  const bits = modifiers.reduce((sum, name) => sum + modifierBits[name], 0);
  const common = {key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode,
    modifiers: bits};
  await session.send('Input.dispatchKeyEvent', {type: 'keyDown', ...common, ...(text ? {text} : {})});
  await session.send('Input.dispatchKeyEvent', {type: 'keyUp', ...common});
  await session.detach();
}

module.exports = {recordKeys, keysSeen, dispatch};
