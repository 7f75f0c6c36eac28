// Answers the screen cannot draw as they came: malformed patch notes and launcher offers, answers
// and progress messages of the wrong kind, replies that are not JSON, a panel whose content
// faults while it renders, and server texts too long for their place. None of them may blank the
// page: the title bar and PLAY always stay.
import { describe, expect, it } from 'vitest';
import { pageSuite, progressMessage } from './harness.js';

const load = pageSuite();

const GIB = 1073741824;
const report = (fields) => ({ dir: '/home/p/Games/NIMBRA', hasGame: false, freeBytes: 50 * GIB, problem: null, warning: null, ...fields });
const note = (id, fields = {}) => ({
  id,
  created: '2026-12-10T09:30:00Z',
  title: `Note ${id}`,
  intro: '',
  sections: [{ name: 'New', items: [`Item of ${id}`] }],
  ...fields,
});

const UNREADABLE = 'The launcher shell gave an answer that cannot be read.';

const count = (page, selector) => page.page.locator(selector).count();
const mainButton = (page) => page.page.locator('.playcol .nimbra-btn');

// The frame every phase keeps: the title bar with its three buttons and the play column.
async function expectFrame(page) {
  expect(await count(page, '.tb .ib')).toBe(3);
  expect(await count(page, '.bar .playcol .play')).toBe(1);
  expect(await count(page, '.hero h1')).toBe(1);
}

// Waits for the page to report a caught render fault matching `pattern`, and takes the errors
// logged so far, so that the suite's check of an error-free page covers only what follows.
async function takeFault(page, pattern) {
  await page.whenLogged((p) => p.errors.length > 0, `the fault ${pattern}`);
  expect(page.errors.splice(0).join('\n')).toMatch(pattern);
}

describe('patch notes', () => {
  it('a malformed entry is left out and the others show in their order', async () => {
    const notes = [
      null,
      note('1'),
      { id: 'no-sections', created: '', title: 'No sections', intro: '' },
      note('null-sections', { sections: null }),
      note('text-sections', { sections: 'New: sleds' }),
      note('object-sections', { sections: { name: 'New', items: ['x'] } }),
      note('null-section', { sections: [null] }),
      note('text-items', { sections: [{ name: 'New', items: 'x' }] }),
      note('object-item', { sections: [{ name: 'New', items: [{ text: 'x' }] }] }),
      note('number-name', { sections: [{ name: 7, items: ['x'] }] }),
      note('object-title', { title: { en: 'Winter' } }),
      note('number-created', { created: 1765359000000 }),
      note('array-intro', { intro: ['a'] }),
      { ...note('x'), id: 3 },
      'a note',
      42,
      [note('in-a-list')],
      note('2', { sections: [] }),
    ];
    const page = await load({ auto: { patch_notes: ['+', notes], game_folder: ['+', report()] } });
    await page.page.waitForSelector('.setup');
    await page.waitCount('.nl .note', 2);
    expect(await page.page.locator('.nl .note h4').allTextContents()).toEqual(['Note 1', 'Note 2']);
    expect(await page.page.locator('.nl .note li').allTextContents()).toEqual(['Item of 1']);
    await expectFrame(page);
  });

  it.each([
    ['no entry whole', [null, { id: 'a' }, note('b', { sections: null })]],
    ['an empty list', []],
    ['an object holding the notes', { notes: [note('1')] }],
    ['a text', 'Winter Festival'],
    ['null', null],
  ])('%s: no panel, and the rest of the page goes on', async (_, answer) => {
    const page = await load({ auto: { patch_notes: ['+', answer], game_folder: ['+', report()] } });
    await page.page.waitForSelector('.setup');
    await page.settle();
    expect(await count(page, '.notes')).toBe(0);
    await expectFrame(page);
    expect(await mainButton(page).isEnabled()).toBe(true);
  });
});

describe('a panel that faults while it renders', () => {
  // Every answer is checked before the screen draws it, so these faults are forced: a library
  // call that a panel makes while it renders is broken before the page's scripts run.
  it('a progress panel that faults is left out while the run goes on; its answer shows the ready line', async () => {
    const page = await load({
      auto: { game_folder: ['+', report({ hasGame: true })] },
      // Only the progress cells write a figure with decimals on this road.
      before: () => {
        Number.prototype.toFixed = () => {
          throw new Error('no figures here');
        };
      },
    });
    const run = await page.call('start_update');
    await page.page.waitForSelector('.bar .info.pr');
    await page.send(run, 0, progressMessage({ doneBytes: 1, totalBytes: 4, file: 'a.pak', bytesPerSec: 1 }));
    await takeFault(page, /no figures here/);
    expect(await count(page, '.bar > *')).toBe(1); // only the play column
    await expectFrame(page);
    await page.answer(run, '1.4.2');
    await page.waitCount('.ver', 1);
    expect(await mainButton(page).isEnabled()).toBe(true);
  });

  it('a ready line and a Settings dialog that fault are left out; PLAY is lit and starts the game', async () => {
    const page = await load({
      clock: 'paused',
      auto: { game_folder: ['+', report({ hasGame: true })], launch_game: ['+', null] },
      // The version format is the only reader of a leading digit.
      before: () => {
        const test = RegExp.prototype.test;
        RegExp.prototype.test = function (text) {
          if (this.source === '^[0-9]') throw new Error('no versions here');
          return test.call(this, text);
        };
      },
    });
    await page.answer(await page.call('start_update'), '1.4.2');
    await page.waitCount('.playcol .nimbra-btn:enabled', 1);
    await takeFault(page, /no versions here/);
    expect(await count(page, '.bar > *')).toBe(1);
    await expectFrame(page);

    // Settings draws the same version: it faults too and goes, and the title bar still works.
    await page.press('.tb .ib[title="Settings"]');
    await takeFault(page, /no versions here/);
    expect(await count(page, '.modal, .scrim')).toBe(0);
    await page.press('.tb .ib[title="Settings"]'); // closed again

    await mainButton(page).click();
    await page.call('launch_game');
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe('Starting NIMBRA\u2026');
  });

  it('a notes panel that faults is left out; the set-up panel and INSTALL go on', async () => {
    const page = await load({
      auto: { patch_notes: ['+', [note('1')]], game_folder: ['+', report()] },
      // Only a note's date is written by a date format.
      before: () => {
        Object.defineProperty(Intl.DateTimeFormat.prototype, 'format', {
          get() {
            return () => {
              throw new Error('no dates here');
            };
          },
        });
      },
    });
    await page.call('client_size');
    await takeFault(page, /no dates here/);
    expect(await count(page, '.notes')).toBe(0);
    await page.page.waitForSelector('.setup');
    await expectFrame(page);
    await mainButton(page).click();
    await page.call('start_update');
    await page.page.waitForSelector('.bar .info.pr .track');
  });
});

describe('a glow that cannot be drawn', () => {
  it('leaves PLAY lit with its fill running, and says so in a warning', async () => {
    const page = await load({
      auto: { game_folder: ['+', report({ hasGame: true })], launch_game: ['+', null] },
      // Only the glow draws one canvas into another.
      before: () => {
        CanvasRenderingContext2D.prototype.drawImage = () => {
          throw new Error('no drawImage here');
        };
      },
    });
    await page.answer(await page.call('start_update'), '1.4.2');
    await page.waitCount('.playcol .nimbra-btn:enabled', 1);
    await page.whenLogged((p) => p.warnings.some((w) => w.includes('no drawImage here')), 'the warning');
    // The fill draws frame after frame: its canvas keeps changing.
    const first = await page.page.evaluate(() => document.querySelector('.fill canvas').toDataURL());
    await page.waitFrame((before) => document.querySelector('.fill canvas').toDataURL() !== before, first, 'a later frame of the fill');
    await expectFrame(page);
    await mainButton(page).click();
    await page.call('launch_game');
  });
});

describe('a launcher offer that cannot be shown', () => {
  it.each([
    ['notes that are an object', { version: '0.1.12', currentVersion: '0.1.11', notes: { en: 'Faster.' } }],
    ['a version that is a number', { version: 12, currentVersion: '0.1.11', notes: '' }],
    ['no current version', { version: '0.1.12', notes: '' }],
    ['a list', ['0.1.12', '0.1.11', '']],
    ['a text', '0.1.12'],
  ])('%s counts as no offer: the folder check follows', async (_, offer) => {
    const page = await load({ auto: { check_launcher_update: ['+', offer], game_folder: ['+', report()] } });
    await page.call('client_size');
    await page.page.waitForSelector('.setup');
    expect(await count(page, '.modal, .scrim')).toBe(0);
    expect(await page.names()).toEqual(['check_launcher_update', 'patch_notes', 'game_folder', 'client_size']);
  });
});

describe('a reply that is not JSON', () => {

  it('from the folder check: the toast says so in words, and the page stays starting', async () => {
    const page = await load({ clock: 'paused' });
    await page.reply(await page.call('game_folder'), '+<html><body>502 Bad Gateway</body></html>');
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe(UNREADABLE);
    expect(await count(page, '.bar > *')).toBe(1);
    expect(await mainButton(page).isDisabled()).toBe(true);
    await expectFrame(page);
  });

  it('from an update run: the error block shows the text, and RETRY runs again', async () => {
    const page = await load({ auto: { game_folder: ['+', report({ hasGame: true })], cancel_update: ['+', null] } });
    await page.reply(await page.call('start_update'), '+{"version":"1.4');
    await page.page.waitForSelector('.em .et');
    expect(await page.text('.em .et')).toBe(UNREADABLE);
    expect(await page.page.getAttribute('.em', 'title')).toBe(UNREADABLE);
    expect(await page.page.locator('body').textContent()).not.toMatch(/SyntaxError|JSON/);
    await page.press('.bar .sec');
    await page.answer(await page.call('start_update', 1), '1.4.2');
    await page.waitCount('.playcol .nimbra-btn:enabled', 1);
  });
});

describe('answers of the wrong kind, and server texts of any length', () => {
  // 400 characters without a space, starting with `start`.
  const long = (start) => start + 'x'.repeat(400 - start.length);
  const VERSION = long('1.4.2-');
  const withGame = { game_folder: ['+', report({ hasGame: true })], cancel_update: ['+', null] };
  const offer = (fields) => ({ check_launcher_update: ['+', { version: '0.1.12', currentVersion: '0.1.11', notes: '', ...fields }] });

  // Ways to the screen a case looks at.
  const nothing = async () => {};
  const runAnswers = (answer) => async (page) => page.answer(await page.call('start_update'), answer);
  const runSends = (text) => async (page) => page.sendText(await page.call('start_update'), 0, text);
  const launcherSends = (message) => async (page) => {
    await page.press('.modal.ask .sec');
    await page.send(await page.call('install_launcher_update'), 0, progressMessage(message));
  };
  const settingsAfter = (drive) => async (page) => {
    await drive(page);
    await page.page.waitForSelector('.ver');
    await page.press('.tb .ib[title="Settings"]');
  };

  // What the screen must show then.
  // A failed run: the error block with the text, and RETRY starts another run.
  const errorBlock = async (page) => {
    await page.page.waitForSelector('.em .et');
    expect(await page.text('.em .et')).toBe(UNREADABLE);
    expect(await page.page.getAttribute('.em', 'title')).toBe(UNREADABLE);
    expect(await mainButton(page).isDisabled()).toBe(true);
    await page.press('.bar .sec');
    await page.call('start_update', 1);
  };
  // A failed folder check at start-up: the toast says so, and the page stays starting.
  const toastWhileStarting = async (page) => {
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe(UNREADABLE);
    expect(await count(page, '.bar > *')).toBe(1);
    expect(await mainButton(page).isDisabled()).toBe(true);
  };
  // A failed folder choice: the toast says so, and the set-up panel keeps its folder.
  const toastInSetup = async (page) => {
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe(UNREADABLE);
    expect(await page.text('.setup .fld .v')).toBe('/home/p/Games/NIMBRA');
    expect(await mainButton(page).isEnabled()).toBe(true);
  };
  // A message that cannot be read: the panel stays and says so; the next message shows.
  const progressLine = async (page) => {
    await page.waitText('.pr .sub .f', UNREADABLE);
    expect(await count(page, '.pr .sub .f')).toBe(1);
    const calls = await page.calls();
    const channel = calls.find((call) => call.args?.onProgress);
    await page.send(channel, 1, progressMessage({ file: 'b.pak', doneBytes: 1, totalBytes: 4 }));
    await page.waitText('.pr .sub .f', 'b.pak');
    expect(await page.text('.pr .row .n')).toBe('25%');
  };
  const noteSays = (text) => async (page) => {
    await page.waitText('.setup .note .t', text);
    expect(await count(page, '.setup .note .t')).toBe(1);
  };
  // The text drawn inside `container`: what its element and every box between clip it to lies
  // within the container's box, and nothing between them scrolls sideways. `title`: the tooltip
  // it must carry (a text cut to its rows shows whole there), or null for wrapping prose.
  const staysIn = (selector, container, whole, title = whole) => async (page) => {
    await page.page.waitForSelector(selector);
    await page.still();
    const got = await page.page.evaluate(
      ([s, c]) => {
        const el = document.querySelector(s);
        const outer = document.querySelector(c);
        const range = document.createRange();
        range.selectNodeContents(el);
        const r = range.getBoundingClientRect();
        let [left, right, top, bottom] = [r.left, r.right, r.top, r.bottom];
        let scrolls = false;
        for (let box = el; box && box !== outer; box = box.parentElement) {
          const css = getComputedStyle(box);
          const b = box.getBoundingClientRect();
          if (css.overflowX !== 'visible') [left, right] = [Math.max(left, b.left), Math.min(right, b.right)];
          if (css.overflowY !== 'visible') [top, bottom] = [Math.max(top, b.top), Math.min(bottom, b.bottom)];
          if (/auto|scroll/.test(css.overflowX) && box.scrollWidth > box.clientWidth) scrolls = true;
        }
        const o = outer.getBoundingClientRect();
        const inside = left >= o.left - 0.5 && right <= o.right + 0.5 && top >= o.top - 0.5 && bottom <= o.bottom + 0.5;
        return { inside, scrolls, text: el.textContent, title: el.getAttribute('title') };
      },
      [selector, container],
    );
    expect(got).toEqual({ inside: true, scrolls: false, text: whole, title });
  };

  const cases = [
    // command or message, what it answers           the page's options                       way there            what shows
    ['start_update: an object', withGame, runAnswers({ version: '1.4.2' }), errorBlock],
    ['start_update: true', withGame, runAnswers(true), errorBlock],
    ['start_update: null', withGame, runAnswers(null), errorBlock],
    ['start_update: a number', withGame, runAnswers(142), errorBlock],
    ['game_folder: null', { game_folder: ['+', null] }, nothing, toastWhileStarting],
    ['game_folder: a text', { game_folder: ['+', '/home/p/Games/NIMBRA'] }, nothing, toastWhileStarting],
    ['game_folder: a list', { game_folder: ['+', [report()]] }, nothing, toastWhileStarting],
    ['game_folder: a folder that is an object', { game_folder: ['+', report({ dir: { path: '/g' } })] }, nothing, toastWhileStarting],
    ['game_folder: hasGame a text', { game_folder: ['+', report({ hasGame: 'yes' })] }, nothing, toastWhileStarting],
    ['game_folder: free space a text', { game_folder: ['+', report({ freeBytes: '50 GB' })] }, nothing, toastWhileStarting],
    [
      'set_game_folder: a text',
      { game_folder: ['+', report()], 'plugin:dialog|open': ['+', '/mnt'], set_game_folder: ['+', '/mnt/NIMBRA'] },
      async (page) => page.press('.setup .fld .b'),
      toastInSetup,
    ],
    [
      'client_size: a negative number (no size known)',
      { game_folder: ['+', report()], client_size: ['+', -1] },
      async (page) => page.call('client_size'),
      noteSays('Needs \u2026 \u00b7 50.0 GB free \u00b7 The game installs in this folder.'),
    ],
    ['progress: a file name that is an object', withGame, runSends(JSON.stringify(progressMessage({ file: { name: 'a.pak' } }))), progressLine],
    ['progress: a byte count that is a text', withGame, runSends(JSON.stringify(progressMessage({ doneBytes: '5', totalBytes: 'x' }))), progressLine],
    ['progress: an unknown stage', withGame, runSends(JSON.stringify(progressMessage({ stage: 'verifying', file: 'a.pak' }))), progressLine],
    ['progress: null', withGame, runSends('null'), progressLine],
    ['progress: no JSON', withGame, runSends('{"stage":'), progressLine],
    ['launcher progress: a file name that is an object', offer({}), launcherSends({ stage: 'installing', file: { v: 1 } }), progressLine],
    ['a long version: the ready line', withGame, runAnswers(VERSION), staysIn('.ver span:first-child', '.bar .info', `Client v${VERSION}`)],
    [
      'a long version: the Settings footer',
      withGame,
      settingsAfter(runAnswers(VERSION)),
      staysIn('.modal .mf', '.modal', `Client v${VERSION} \u00b7 Launcher v0.1.11`),
    ],
    [
      'a long file name: the progress line',
      withGame,
      runSends(JSON.stringify(progressMessage({ file: long('Data/') }))),
      staysIn('.pr .sub .f', '.bar .info', long('Data/')),
    ],
    ['a long patch-note title', { patch_notes: ['+', [note('1', { title: long('Winter') })]] }, nothing, staysIn('.nl .note h4', '.notes', long('Winter'))],
    ['a long patch-note date text', { patch_notes: ['+', [note('1', { created: long('soon') })]] }, nothing, staysIn('.nl .note .nd', '.notes', long('soon'))],
    [
      'a long patch-note section name',
      { patch_notes: ['+', [note('1', { sections: [{ name: long('New'), items: ['a'] }] })]] },
      nothing,
      staysIn('.nl .ns b', '.notes', long('New')),
    ],
    ['a long word in a patch-note intro', { patch_notes: ['+', [note('1', { intro: long('Snow') })]] }, nothing, staysIn('.nl .ni', '.notes', long('Snow'), null)],
    [
      'a long word in a patch-note item',
      { patch_notes: ['+', [note('1', { sections: [{ name: 'New', items: [long('Sled')] }] })]] },
      nothing,
      staysIn('.nl .ns li', '.notes', long('Sled'), null),
    ],
    ['a long error text: the toast', { game_folder: ['-', long('Cannot read ')] }, nothing, staysIn('.toast span', '.win', long('Cannot read '))],
    [
      'a long version: the launcher offer',
      offer({ version: VERSION }),
      nothing,
      staysIn('.modal.ask .mh + p', '.modal.ask', `NIMBRA Launcher v${VERSION} is available. You have v0.1.11.`),
    ],
    ['a long word in the launcher offer\u2019s notes', offer({ notes: long('Faster') }), nothing, staysIn('.modal.ask .mn', '.modal.ask', long('Faster'), null)],
  ];

  // The page's clock stands still, so a toast stays however long the checks take.
  it.each(cases)('%s', async (_, auto, drive, check) => {
    const page = await load({ clock: 'paused', auto });
    await drive(page);
    await check(page);
    await expectFrame(page);
  });
});
