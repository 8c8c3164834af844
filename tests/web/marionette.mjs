// A small client of Firefox's Marionette protocol, enough to drive a page in tests: a TCP
// connection carrying JSON messages, each sent as its length in bytes, a colon and the JSON
// text. The server greets first; then a command is [0, id, name, parameters] and its answer
// [1, id, error, result], with error null on success.

import net from 'node:net';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class MarionetteError extends Error {
  constructor(command, error) {
    super(`${command}: ${error.error}: ${error.message}`);
    this.name = 'MarionetteError';
    this.code = error.error;
  }
}

export class Marionette {
  // Connects to a server on 127.0.0.1:port and reads its greeting.
  static async connect(port, { timeoutMs = 10000 } = {}) {
    const socket = net.connect({ host: '127.0.0.1', port });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Marionette: connection timed out')),
        timeoutMs);
      socket.once('connect', () => {
        clearTimeout(timer);
        resolve();
      });
      socket.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
    });
    const client = new Marionette(socket);
    client.greeting = await client.nextMessage();
    if (client.greeting.marionetteProtocol !== 3) {
      throw new Error(`Marionette: unknown protocol ${JSON.stringify(client.greeting)}`);
    }
    return client;
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = []; // resolvers of nextMessage, oldest first
    this.messages = []; // messages no one waited for yet
    this.pending = new Map(); // id -> {resolve, reject, command}
    this.nextId = 1;
    this.closed = null;
    socket.on('data', (data) => this.receive(data));
    socket.on('close', () => this.fail(new Error('Marionette: the connection closed')));
    socket.on('error', (error) => this.fail(error));
  }

  receive(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    for (;;) {
      const colon = this.buffer.indexOf(0x3a);
      if (colon < 0) return;
      const length = Number(this.buffer.subarray(0, colon).toString('ascii'));
      if (!Number.isInteger(length)) {
        this.fail(new Error('Marionette: a message without its length'));
        return;
      }
      if (this.buffer.length < colon + 1 + length) return;
      const text = this.buffer.subarray(colon + 1, colon + 1 + length).toString('utf8');
      this.buffer = this.buffer.subarray(colon + 1 + length);
      this.dispatch(JSON.parse(text));
    }
  }

  dispatch(message) {
    if (Array.isArray(message) && message[0] === 1) {
      const [, id, error, result] = message;
      const call = this.pending.get(id);
      if (!call) return;
      this.pending.delete(id);
      if (error) call.reject(new MarionetteError(call.command, error));
      else call.resolve(result);
      return;
    }
    const waiter = this.waiting.shift();
    if (waiter) waiter.resolve(message);
    else this.messages.push(message);
  }

  fail(error) {
    if (this.closed) return;
    this.closed = error;
    for (const call of this.pending.values()) call.reject(error);
    this.pending.clear();
    for (const waiter of this.waiting) waiter.reject(error);
    this.waiting = [];
  }

  nextMessage() {
    if (this.messages.length > 0) return Promise.resolve(this.messages.shift());
    if (this.closed) return Promise.reject(this.closed);
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }

  // Sends one command and resolves with its result.
  send(command, parameters = {}) {
    if (this.closed) return Promise.reject(this.closed);
    const id = this.nextId++;
    // Escaped to ASCII, so that the length in characters is the length in bytes.
    const text = JSON.stringify([0, id, command, parameters])
      .replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, command });
      this.socket.write(`${text.length}:${text}`);
    });
  }

  close() {
    this.socket.destroy();
  }

  // --- WebDriver's commands, as the tests use them -----------------------------------------

  newSession(capabilities = {}) {
    return this.send('WebDriver:NewSession', { capabilities: { alwaysMatch: capabilities } });
  }

  navigate(url) {
    return this.send('WebDriver:Navigate', { url });
  }

  // Runs `fn` in the page with `args` and resolves with what it returns (promises are awaited).
  async evaluate(fn, ...args) {
    const result = await this.send('WebDriver:ExecuteScript', {
      script: `return (${fn.toString()}).apply(null, arguments);`,
      args,
    });
    return result.value;
  }

  async findElement(selector) {
    const result = await this.send('WebDriver:FindElement', {
      using: 'css selector',
      value: selector,
    });
    return result.value[ELEMENT_KEY];
  }

  async click(selector) {
    const id = await this.findElement(selector);
    await this.send('WebDriver:ElementClick', { id });
  }

  // Presses and releases one key (a WebDriver key value: "\uE00C" is Escape).
  async press(key) {
    await this.send('WebDriver:PerformActions', {
      actions: [{
        type: 'key',
        id: 'keyboard',
        actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }],
      }],
    });
    await this.send('WebDriver:ReleaseActions');
  }

  async setWindowSize(width, height) {
    await this.send('WebDriver:SetWindowRect', { width, height });
  }

  // The viewport as PNG bytes.
  async screenshot() {
    const result = await this.send('WebDriver:TakeScreenshot', { full: false, hash: false });
    return Buffer.from(result.value, 'base64');
  }

  async quit() {
    try {
      await this.send('Marionette:Quit', { flags: ['eForceQuit'] });
    } catch {
      // The connection may close before the answer comes.
    }
    this.close();
  }
}

export const Keys = Object.freeze({ Escape: '\uE00C' });
