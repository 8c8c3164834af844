// A small client of the W3C WebDriver protocol, enough to drive a page in tests as
// marionette.mjs drives Firefox: JSON over HTTP to a driver on 127.0.0.1 (WebKitWebDriver here),
// each command a request under /session/ID and each answer {"value": ...}, an error's value
// carrying its `error` code and `message`.

import http from 'node:http';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value.error}: ${value.message}`);
    this.name = 'WebDriverError';
    this.code = value.error;
  }
}

// One request to the driver on 127.0.0.1:port; resolves with the answer's value.
function request(port, method, path, body) {
  const text = body === undefined ? '' : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const sent = http.request({
      host: '127.0.0.1',
      port,
      method,
      path,
      headers: { 'content-type': 'application/json; charset=utf-8',
        'content-length': Buffer.byteLength(text) },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        let answer;
        try {
          answer = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          reject(new Error(`${method} ${path}: HTTP ${response.statusCode}, not JSON`));
          return;
        }
        if (response.statusCode !== 200) reject(new WebDriverError(`${method} ${path}`, answer.value));
        else resolve(answer.value);
      });
    });
    sent.on('error', reject);
    sent.end(text);
  });
}

export class WebDriver {
  // A new session on the driver at 127.0.0.1:port with `capabilities` always matched.
  static async newSession(port, capabilities = {}) {
    const value = await request(port, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new WebDriver(port, value.sessionId, value.capabilities);
  }

  constructor(port, sessionId, capabilities) {
    this.port = port;
    this.sessionId = sessionId;
    this.capabilities = capabilities;
  }

  send(method, path, body) {
    return request(this.port, method, `/session/${this.sessionId}${path}`, body);
  }

  navigate(url) {
    return this.send('POST', '/url', { url });
  }

  // Runs `fn` in the page with `args` and resolves with what it returns (promises are awaited).
  evaluate(fn, ...args) {
    return this.send('POST', '/execute/sync', {
      script: `return (${fn.toString()}).apply(null, arguments);`,
      args,
    });
  }

  async click(selector) {
    const found = await this.send('POST', '/element', { using: 'css selector', value: selector });
    await this.send('POST', `/element/${found[ELEMENT_KEY]}/click`, {});
  }

  // Presses and releases one key (a WebDriver key value: "\uE00C" is Escape).
  async press(key) {
    await this.send('POST', '/actions', {
      actions: [{
        type: 'key',
        id: 'keyboard',
        actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }],
      }],
    });
    await this.send('DELETE', '/actions');
  }

  // The viewport as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.send('GET', '/screenshot'), 'base64');
  }

  async quit() {
    await this.send('DELETE', '');
  }
}
