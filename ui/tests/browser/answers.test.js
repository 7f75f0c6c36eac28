// Answers the screen cannot draw as they came: malformed patch notes and launcher offers, a panel
// whose content faults while it renders, and replies that are not JSON. None of them may blank
// the page: the title bar and PLAY always stay.
import { describe, expect, it } from 'vitest';
import { pageSuite, until } from './harness.js';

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

const count = (page, selector) => page.page.locator(selector).count();
const mainButton = (page) => page.page.locator('.playcol .nimbra-btn');

// The frame every phase keeps: the title bar with its three buttons and the play column.
async function expectFrame(page) {
  expect(await count(page, '.tb .ib')).toBe(3);
  expect(await count(page, '.bar .playcol .play')).toBe(1);
  expect(await count(page, '.hero h1')).toBe(1);
}

// An object drawn as text: React's error 31, worded in full by a development build.
const OBJECT_CHILD = /React error #31|Objects are not valid as a React child/;

// Waits for the page to report a caught render fault matching `pattern`, and takes the errors
// logged so far, so that the suite's check of an error-free page covers only what follows.
async function takeFault(page, pattern) {
  await until(async () => page.errors.length > 0, `the fault ${pattern}`);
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
    await until(async () => (await count(page, '.nl .note')) === 2, 'the two whole notes');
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
  it('a report the set-up panel cannot draw leaves that panel out; INSTALL still runs, and its panel shows', async () => {
    // A folder that is an object: no text can stand for it in the field.
    const bad = report({ dir: { path: '/home/p/Games/NIMBRA' } });
    const page = await load({ auto: { patch_notes: ['+', [note('1')]], game_folder: ['+', bad] } });
    await page.call('client_size');
    await takeFault(page, OBJECT_CHILD);
    expect(await count(page, '.bar > *')).toBe(1); // only the play column
    expect(await count(page, '.notes .note')).toBe(1);
    await expectFrame(page);
    expect(await page.text('.playcol .blbl')).toBe('INSTALL');

    // Settings draws the same folder: it faults too and goes, and the title bar still works.
    await page.press('.tb .ib[title="Settings"]');
    await takeFault(page, OBJECT_CHILD);
    expect(await count(page, '.modal, .scrim')).toBe(0);
    await page.press('.tb .ib[title="Settings"]'); // closed again

    await mainButton(page).click();
    const run = await page.call('start_update');
    expect(run.args.repair).toBe(false);
    await page.page.waitForSelector('.bar .info.pr .track');
    expect(await page.text('.bar .info.pr .row b')).toBe('INSTALLING');
  });

  it('a version the ready line cannot draw leaves it out; PLAY is lit and starts the game', async () => {
    const page = await load({ auto: { game_folder: ['+', report({ hasGame: true })], launch_game: ['+', null] } });
    const run = await page.call('start_update');
    // An object that no text can be made of: its "toString" is no function.
    await page.reply(run, '+{"toString":"1.4.2"}');
    await until(async () => await mainButton(page).isEnabled(), 'PLAY enabled');
    await takeFault(page, /Cannot convert object to primitive value/);
    expect(await count(page, '.bar > *')).toBe(1);
    await expectFrame(page);
    await mainButton(page).click();
    await page.call('launch_game');
    await until(async () => (await page.page.locator('.toast').count()) === 1, 'the toast');
    expect(await page.text('.toast')).toBe('Starting NIMBRA\u2026');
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
    await until(async () => await mainButton(page).isEnabled(), 'PLAY enabled');
    await until(async () => page.warnings.some((w) => w.includes('no drawImage here')), 'the warning');
    // The fill draws frame after frame: its canvas keeps changing.
    const picture = () => page.page.evaluate(() => document.querySelector('.fill canvas').toDataURL());
    const first = await picture();
    await until(async () => (await picture()) !== first, 'a later frame of the fill');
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
  const UNREADABLE = 'The launcher shell gave an answer that cannot be read.';

  it('from the folder check: the toast says so in words, and the page stays starting', async () => {
    const page = await load();
    await page.reply(await page.call('game_folder'), '+<html><body>502 Bad Gateway</body></html>');
    await until(async () => (await count(page, '.toast')) === 1, 'the toast');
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
    await until(async () => await mainButton(page).isEnabled(), 'PLAY enabled');
  });
});
