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

// How long one wait may take before it fails with its reason. Every wait ends on the event it
// waits for (a call of the fake shell, a change of the document, a finished animation), so this
// only turns a wait that can never end into a failure that names it; a machine loaded many times
// over stays far below it.
export const STEP_MS = 30000;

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
  // Waits for calls not made yet: {cmd, nth, resolve}, resolved when that call comes.
  const waiting = [];
  const wake = () => {
    for (const wait of [...waiting]) {
      const call = calls.filter((c) => c.cmd === wait.cmd)[wait.nth];
      if (call) {
        waiting.splice(waiting.indexOf(wait), 1);
        wait.resolve({ ...call });
      }
    }
  };
  const answer = (n, reply) => {
    const call = calls[n];
    if (!call || call.state !== 'open') throw new Error(`call ${n} is not open`);
    call.state = reply[0] === '+' ? 'ok' : 'failed';
    replies.get(n)(reply);
  };
  const when = (cmd, nth) =>
    new Promise((resolve) => {
      waiting.push({ cmd, nth, resolve });
      wake();
    });
  window.__fake = { calls, answer, when };
  window.webkit = {
    messageHandlers: {
      nimbra: {
        postMessage(message) {
          const n = calls.length;
          calls.push({ n, cmd: message.cmd, args: JSON.parse(message.args), state: 'open' });
          const reply = new Promise((resolve) => replies.set(n, resolve));
          wake();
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
  // broken). `clock`: false, the page's own time; true, a fake clock that runs with real time
  // until the test pauses it; "paused", a fake clock standing still from the page's first script
  // on, so that the page's timers (the toast's) fire only when the test moves it.
  static async open(browser, url, { auto = {}, storage = {}, clock = false, before = null } = {}) {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 640 } });
    context.setDefaultTimeout(STEP_MS);
    const page = await context.newPage();
    const errors = [];
    const warnings = [];
    // Called after each error or warning the page logs (see whenLogged).
    const logged = new Set();
    page.on('pageerror', (error) => {
      errors.push(String(error));
      for (const check of [...logged]) check();
    });
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
      if (message.type() === 'warning') warnings.push(message.text());
      for (const check of [...logged]) check();
    });
    if (clock) await page.clock.install();
    if (clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
    await page.addInitScript(
      (stored) => {
        for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
      },
      storage,
    );
    await page.addInitScript(installFakeShell, auto);
    if (before) await page.addInitScript(before);
    await page.goto(url);
    return new FakePage(context, page, errors, warnings, logged);
  }

  constructor(context, page, errors, warnings, logged) {
    this.context = context;
    this.page = page;
    this.errors = errors;
    this.warnings = warnings;
    this.logged = logged;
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
  call(cmd, nth = 0) {
    return bounded(
      this.page.evaluate(([c, i]) => window.__fake.when(c, i), [cmd, nth]),
      `call ${nth + 1} of ${cmd}`,
      async () => `calls so far: ${(await this.names().catch(() => [])).join(', ')}`,
    );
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

  // Waits until `test(arg)`, run in the page, answers true: it is checked at once and again after
  // every change of the document (its elements, attributes or texts), which is what every screen
  // state a test waits for comes with. `test` must be self-contained, as for page.evaluate.
  waitDom(test, arg, what) {
    const expression = `(${watchDocument})(${test}, ${JSON.stringify(arg ?? null)})`;
    return bounded(this.page.evaluate(expression), what);
  }

  // Waits until the first element `selector` matches reads `text`, exactly.
  waitText(selector, text) {
    return bounded(
      this.page.evaluate(`(${watchDocument})(${textIs}, ${JSON.stringify([selector, text])})`),
      `"${text}" in ${selector}`,
      async () => `it reads ${JSON.stringify(await this.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector))}`,
    );
  }

  // Waits until `selector` matches `n` elements.
  waitCount(selector, n) {
    return bounded(
      this.page.evaluate(`(${watchDocument})(${countIs}, ${JSON.stringify([selector, n])})`),
      `${n} of ${selector}`,
      async () => `it matches ${await this.page.evaluate((s) => document.querySelectorAll(s).length, selector)}`,
    );
  }

  // Waits until `test(page)` answers true, checked at once and after each error or warning the
  // page logs.
  whenLogged(test, what) {
    let check;
    return bounded(
      new Promise((resolve) => {
        check = () => {
          if (!test(this)) return;
          this.logged.delete(check);
          resolve();
        };
        this.logged.add(check);
        check();
      }),
      what,
    ).finally(() => this.logged.delete(check));
  }

  // Waits until `test(arg)`, run in the page, answers true: checked at once and again at each
  // animation frame, for what changes without a change of the document (a canvas's pixels). Not
  // for a page on a fake clock, whose frames come only when the test moves it.
  waitFrame(test, arg, what) {
    const expression = `(${watchFrames})(${test}, ${JSON.stringify(arg ?? null)})`;
    return bounded(this.page.evaluate(expression), what);
  }

  // Waits until no entry animation or transition runs, so boxes are where they come to rest.
  still() {
    return bounded(
      this.page.evaluate(() =>
        Promise.all(
          document
            .getAnimations()
            .filter((a) => a.playState === 'running')
            .map((a) => a.finished.catch(() => null)),
        ),
      ),
      'animations to end',
    );
  }
}

const textIs = ([selector, text]) => document.querySelector(selector)?.textContent === text;
const countIs = ([selector, n]) => document.querySelectorAll(selector).length === n;

// Runs in the page: a promise that resolves once `test(arg)` answers true, checked at once and
// after each change of the document, and rejects if `test` throws.
function watchDocument(test, arg) {
  return new Promise((resolve, reject) => {
    const check = () => {
      try {
        if (!test(arg)) return;
        observer.disconnect();
        resolve();
      } catch (error) {
        observer.disconnect();
        reject(error);
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    check();
  });
}

// Runs in the page: a promise that resolves once `test(arg)` answers true, checked at once and at
// each animation frame, and rejects if `test` throws.
function watchFrames(test, arg) {
  return new Promise((resolve, reject) => {
    const check = () => {
      try {
        if (test(arg)) resolve();
        else requestAnimationFrame(check);
      } catch (error) {
        reject(error);
      }
    };
    check();
  });
}

// `promise`, or after STEP_MS a failure naming `what` (and what `state()` says of the page then).
async function bounded(promise, what, state = null) {
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(resolve, STEP_MS);
  });
  const late = Symbol('late');
  try {
    const result = await Promise.race([promise, limit.then(() => late)]);
    if (result !== late) return result;
  } finally {
    clearTimeout(timer);
  }
  // The page's promise stays pending until its page closes, which rejects it: nobody waits then.
  promise.catch(() => {});
  const seen = state ? ` (${await state().catch(() => 'the page did not answer')})` : '';
  throw new Error(`timed out waiting for ${what}${seen}`);
}

// Polls `test` from here, every 20 ms, failing after STEP_MS: for a wait that neither the document,
// the animation frames nor the page's log can announce.
export async function until(test, what, timeoutMs = STEP_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
