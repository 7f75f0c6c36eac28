// The page in Debian's Chromium (driven by playwright-core, no browser download), served from
// its built files on 127.0.0.1, with a fake shell in place of the launcher's script message
// handler "nimbra": the fake records every call with its arguments and answers when a test says
// so (or at once, for commands given an automatic answer), and hands channel messages to the
// page the way the shell does, through `__nimbraIpc`.
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';

export { progressMessage } from '../progress-message.js';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.ttf': 'font/ttf',
  '.webp': 'image/webp',
};

// Serves `dist` on 127.0.0.1 as the launcher does: an unknown path answers the page shell.
export async function servePage(dist) {
  const server = createServer(async (request, response) => {
    let file = path.join(dist, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(dist) || !(await stat(file).catch(() => null))?.isFile()) {
      file = path.join(dist, 'index.html');
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(await readFile(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.NIMBRA_CHROMIUM ?? '/usr/bin/chromium' });
}

// Sets up a test file: one page server and one browser for the whole file, and after each test
// every page it opened is checked to have logged no error, then closed. Returns `load(options)`:
// the page opened with FakePage.open's `options`, its `auto` answers on top of the ones every
// start needs (no launcher offer, no patch notes).
export function pageSuite() {
  let browser;
  let server;
  let open = [];
  beforeAll(async () => {
    server = await servePage(inject('dist'));
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  afterEach(async () => {
    for (const page of open) {
      expect(page.errors).toEqual([]);
      await page.close();
    }
    open = [];
  });
  return async (options = {}) => {
    const page = await FakePage.open(browser, server.url, {
      ...options,
      auto: { check_launcher_update: ['+', null], patch_notes: ['+', []], ...options.auto },
    });
    open.push(page);
    return page;
  };
}

// Runs in the page before its own scripts. `auto` maps a command name to its standing answer,
// ["+", value] or ["-", error text].
function installFakeShell(auto) {
  const calls = [];
  const replies = new Map();
  const answer = (n, reply) => {
    const call = calls[n];
    if (!call || call.state !== 'open') throw new Error(`call ${n} is not open`);
    call.state = reply[0] === '+' ? 'ok' : 'failed';
    replies.get(n)(reply);
  };
  window.__fake = { calls, answer };
  window.webkit = {
    messageHandlers: {
      nimbra: {
        postMessage(message) {
          const n = calls.length;
          calls.push({ n, cmd: message.cmd, args: JSON.parse(message.args), state: 'open' });
          const reply = new Promise((resolve) => replies.set(n, resolve));
          const standing = auto[message.cmd];
          if (standing) {
            answer(n, standing[0] === '+' ? `+${JSON.stringify(standing[1])}` : `-${standing[1]}`);
          }
          return reply;
        },
      },
    },
  };
}

export class FakePage {
  // `before` is a function run in the page before its own scripts (to break what a test needs
  // broken).
  static async open(browser, url, { auto = {}, storage = {}, clock = false, before = null } = {}) {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 640 } });
    // A step that cannot happen fails within seconds, with its reason, not at the test's limit.
    context.setDefaultTimeout(5000);
    const page = await context.newPage();
    const errors = [];
    const warnings = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
      if (message.type() === 'warning') warnings.push(message.text());
    });
    if (clock) await page.clock.install();
    await page.addInitScript(
      (stored) => {
        for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
      },
      storage,
    );
    await page.addInitScript(installFakeShell, auto);
    if (before) await page.addInitScript(before);
    await page.goto(url);
    return new FakePage(context, page, errors, warnings);
  }

  constructor(context, page, errors, warnings) {
    this.context = context;
    this.page = page;
    this.errors = errors;
    this.warnings = warnings;
  }

  close() {
    return this.context.close();
  }

  // Every call so far: {n, cmd, args, state} with state "open", "ok" or "failed".
  calls() {
    return this.page.evaluate(() => window.__fake.calls.map((call) => ({ ...call })));
  }

  async names() {
    return (await this.calls()).map((call) => call.cmd);
  }

  async count(cmd) {
    return (await this.calls()).filter((call) => call.cmd === cmd).length;
  }

  // Waits for the `nth` (from 0) call of `cmd` and answers its record.
  async call(cmd, nth = 0) {
    let found;
    await until(async () => {
      found = (await this.calls()).filter((call) => call.cmd === cmd)[nth];
      return found !== undefined;
    }, `call ${nth + 1} of ${cmd}`);
    return found;
  }

  answer(call, value) {
    return this.page.evaluate(([n, reply]) => window.__fake.answer(n, reply), [call.n, `+${JSON.stringify(value)}`]);
  }

  fail(call, text) {
    return this.page.evaluate(([n, reply]) => window.__fake.answer(n, reply), [call.n, `-${text}`]);
  }

  // Answers `call` with the shell's reply text as it is, "+" and all: for replies that are not
  // what the shell should send.
  reply(call, raw) {
    return this.page.evaluate(([n, reply]) => window.__fake.answer(n, reply), [call.n, raw]);
  }

  // Sends a progress message, number `index` of its channel, on the channel of `call`.
  send(call, index, message) {
    return this.sendText(call, index, JSON.stringify(message));
  }

  // Sends the message text as it is: for messages that are not what the shell should send.
  sendText(call, index, text) {
    const id = Number(String(call.args.onProgress).replace('__CHANNEL__:', ''));
    return this.page.evaluate(([batch]) => window.__nimbraIpc(batch), [[[id, index, text]]]);
  }

  // Clicks the element as a player would: the pointer at its centre (or at `position` inside
  // it), once it is visible, steady and not covered by another element.
  press(selector, position) {
    return this.page.locator(selector).click(position ? { position } : {});
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  // Lets the page handle what is already due (answers, messages, renders).
  settle() {
    return this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  }
}

// Polls `test` from here, not inside the page, so a page whose timers are faked is still watched.
export async function until(test, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
