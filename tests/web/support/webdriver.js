// WebKitGTK through its W3C WebDriver: WebKitWebDriver starts MiniBrowser (on the X display
// the test runs under) and is spoken to over plain HTTP with fetch.
'use strict';
const {spawn} = require('node:child_process');
const net = require('node:net');

const miniBrowser = process.env.OSMER_MINIBROWSER;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A free loopback port for the driver.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// W3C key values for the keys the tests press.
const keyValues = {
  KeyA: 'a', KeyC: 'c', KeyR: 'r', Space: ' ', Enter: '\uE007', Shift: '\uE008',
  Control: '\uE009', Alt: '\uE00A', F11: '\uE03B',
};
const keyValue = (name) => keyValues[name] || name;

// How long one command may take before the page is taken to hang: generous, as the puppeteer
// engines' protocol timeout.
const commandTimeoutMs = 120000;

class Session {
  constructor(base, id, driverLog) {
    this.base = base;
    this.id = id;
    this.driverLog = driverLog;
    this.lost = null;  // why the page is gone, once it is
  }

  // A command of the session. When WebKit has lost the page (its web process crashed or hung,
  // and the driver deleted the session), this and every later command fail at once, saying so.
  async send(method, path, body) {
    if (this.lost) {
      throw new Error(`WebKit lost the page earlier (${this.lost}); ${method} ${path} not sent`);
    }
    const what = `WebDriver ${method} ${path}`;
    let response;
    try {
      response = await fetch(`${this.base}/session/${this.id}${path}`, {
        method,
        headers: {'Content-Type': 'application/json'},
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(commandTimeoutMs),
      });
    } catch (error) {
      this.lost = error.name === 'TimeoutError' ? `no answer in ${commandTimeoutMs / 1000} s` :
                                                  `the driver is gone: ${error.message}`;
      throw new Error(`${what}: ${this.lost}${this.driverLog()}`);
    }
    const answer = await response.json();
    if (!response.ok) {
      if (answer.value && answer.value.error === 'invalid session id') {
        this.lost = answer.value.message || 'invalid session id';
        throw new Error(`${what}: WebKit lost the page: ${this.lost}${this.driverLog()}`);
      }
      throw new Error(`${what}: ${JSON.stringify(answer.value)}${this.driverLog()}`);
    }
    return answer.value;
  }

  goto(url) {
    return this.send('POST', '/url', {url});
  }

  // Runs a function in the page with JSON arguments and returns its JSON result.
  evaluate(fn, ...args) {
    return this.send('POST', '/execute/sync',
                     {script: `return (${fn}).apply(null, arguments);`, args});
  }

  async actions(...sources) {
    await this.send('POST', '/actions', {actions: sources});
    await this.send('DELETE', '/actions');
  }

  press(name) {
    const value = keyValue(name);
    return this.actions({type: 'key', id: 'keyboard', actions: [
      {type: 'keyDown', value}, {type: 'keyUp', value}]});
  }

  shortcut(modifier, name) {
    const held = keyValue(modifier);
    const value = keyValue(name);
    return this.actions({type: 'key', id: 'keyboard', actions: [
      {type: 'keyDown', value: held}, {type: 'keyDown', value},
      {type: 'keyUp', value}, {type: 'keyUp', value: held}]});
  }

  pointer(kind, x, y, times = 1) {
    const steps = [{type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport'}];
    for (let i = 0; i < times; ++i) {
      steps.push({type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0});
      if (i + 1 < times) steps.push({type: 'pause', duration: 120});
    }
    return this.actions({type: 'pointer', id: kind, parameters: {pointerType: kind}, actions: steps});
  }

  // The window sized so that the page's own viewport is width x height CSS pixels.
  async setViewport({width, height}) {
    for (let i = 0; i < 3; ++i) {
      const inner = await this.evaluate(() => [innerWidth, innerHeight]);
      if (inner[0] === width && inner[1] === height) return;
      const outer = await this.send('GET', '/window/rect');
      await this.send('POST', '/window/rect', {
        width: outer.width + width - inner[0], height: outer.height + height - inner[1]});
      await sleep(200);
    }
    const inner = await this.evaluate(() => [innerWidth, innerHeight]);
    throw new Error(`the window keeps a viewport of ${inner.join('x')}, not ${width}x${height}`);
  }

  async screenshot() {
    return Buffer.from(await this.send('GET', '/screenshot'), 'base64');
  }
}

// Starts WebKitWebDriver on a free port, with more environment for MiniBrowser, and opens one
// MiniBrowser session.
async function startWebKit(environment = {}) {
  const port = await freePort();
  // A process group of its own, so that closing ends MiniBrowser with it: a page that hung
  // or crashed must not keep a browser (and the pipe it shares) alive past the test.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`],
                       {stdio: ['ignore', 'ignore', 'pipe'], env: {...process.env, ...environment},
                        detached: true});
  const end = () => {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    driver.stderr.destroy();
  };
  let log = '';
  driver.stderr.on('data', (chunk) => { log += chunk; });
  // What WebKit wrote (MiniBrowser's "WebProcess CRASHED"), for the message of a lost page.
  const driverLog = () => (log.trim() ? `; WebKit said: ${log.trim().slice(-2000)}` : '');
  const base = `http://127.0.0.1:${port}`;
  let answer = null;
  for (let i = 0; i < 100 && answer === null; ++i) {
    try {
      answer = await (await fetch(`${base}/status`)).json();
    } catch {
      await sleep(100);
    }
  }
  if (answer === null) {
    end();
    throw new Error(`WebKitWebDriver did not answer on port ${port}: ${log}`);
  }
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({capabilities: {alwaysMatch: {
      'webkitgtk:browserOptions': {binary: miniBrowser, args: ['--automation']}}}}),
  });
  const created = await response.json();
  if (!response.ok) {
    end();
    throw new Error(`MiniBrowser did not start: ${JSON.stringify(created.value)} ${log}`);
  }
  const session = new Session(base, created.value.sessionId, driverLog);
  session.pid = driver.pid;  // MiniBrowser and its web processes run below the driver
  session.close = async () => {
    try {
      // A session the driver already gave up (the page crashed or hung) is not asked again.
      if (!session.lost) {
        await fetch(`${base}/session/${session.id}`, {method: 'DELETE',
                                                      signal: AbortSignal.timeout(10000)});
      }
    } catch {
      // a driver that does not close it in time is ended with the rest
    } finally {
      end();
    }
  };
  return session;
}

module.exports = {startWebKit};
