// The screen's flows in a running page: start-up with and without a launcher offer, the folder
// set-up, update runs overtaking one another, Auto-start, the toast's timing, Settings in each
// phase, and play.
import { describe, expect, it } from 'vitest';
import { pageSuite, progressMessage } from './harness.js';

const GIB = 1073741824;
const MIB = 1048576;

// A test that reads a toast opens its page on a page clock that stands still ("paused"): the
// toast's own 4 s then never runs out between the checks, however slow the machine.
const load = pageSuite();

const report = (fields) => ({ dir: '/home/p/Games/NIMBRA', hasGame: false, freeBytes: null, problem: null, warning: null, ...fields });
const withGame = report({ hasGame: true, freeBytes: 50 * GIB });

// The page with a game folder, its first run's start_update call open.
async function running(options = {}) {
  const page = await load({ ...options, auto: { game_folder: ['+', withGame], ...options.auto } });
  return { page, run1: await page.call('start_update') };
}

const phaseTitle = (page) => page.text('.bar .info.pr .row b');
const mainButton = (page) => page.page.locator('.playcol .nimbra-btn');
// The progress panel's detail line (file, speed, amount, time left), and how it reads before a
// run has reported anything.
const progressDetail = (page) => page.page.locator('.bar .sub span').allTextContents();
const IDLE_DETAIL = ['Checking files\u2026', '\u2014 MB/s', '\u2014 / \u2014 MB', '\u2014 left'];

async function openSettings(page) {
  if ((await page.page.locator('.modal:not(.ask)').count()) === 0) await page.press('.tb .ib[title="Settings"]');
}

describe('start-up', () => {
  it('without an offer, a folder with a game goes straight to an update run', async () => {
    const page = await load({ auto: { game_folder: ['+', withGame] } });
    const run = await page.call('start_update');
    expect(run.args).toEqual({ repair: false, onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/) });
    expect(await page.names()).toEqual(['check_launcher_update', 'patch_notes', 'game_folder', 'start_update']);
    expect(await phaseTitle(page)).toBe('UPDATING');
    expect(await page.text('.bar .sub .f')).toBe('Checking files\u2026');
    expect(await page.text('.bar .row .n')).toBe('0%');
    expect(await progressDetail(page)).toEqual(IDLE_DETAIL);
    expect(await mainButton(page).isDisabled()).toBe(true);

    await page.send(run, 0, progressMessage({ stage: 'checking', doneFiles: 12345, totalFiles: 67890, doneBytes: 1, totalBytes: 2 }));
    await page.waitText('.bar .sub .f', 'Checking files\u2026 12,345 / 67,890');
    expect(await page.text('.bar .row .n')).toBe('50%');
    // The channel holds back a message that comes early until the one before it has come.
    await page.send(run, 2, progressMessage({ doneBytes: 3 * MIB, totalBytes: 4 * MIB, file: 'b.pak', bytesPerSec: MIB }));
    await page.send(run, 1, progressMessage({ doneBytes: 1 * MIB, totalBytes: 4 * MIB, file: 'a.pak', bytesPerSec: MIB }));
    await page.waitText('.bar .sub .f', 'b.pak');
    expect(await progressDetail(page)).toEqual(['b.pak', '1.0 MB/s', '3.0 MB / 4.0 MB', '1s left']);
    expect(await page.page.locator('.track i').getAttribute('style')).toBe('width: 75%;');
    await page.send(run, 3, progressMessage({ stage: 'installing', doneFiles: 1, totalFiles: 2 }));
    await page.waitText('.bar .row .n', '100%');

    await page.answer(run, '1.4.2');
    await page.waitCount('.ver', 1);
    expect(await page.page.locator('.ver span').allTextContents()).toEqual(['Client v1.4.2', '\u25cf Up to date']);
    expect(await mainButton(page).isEnabled()).toBe(true);
    expect(await page.count('client_size')).toBe(0);
    expect(await page.count('launch_game')).toBe(0);
    expect(await page.count('game_folder')).toBe(1);
  });

  it('an offer waits for the player: no folder check, no run; Later starts the folder check', async () => {
    const offer = { version: '0.1.12', currentVersion: '0.1.11', notes: 'Faster start.\nFixes.' };
    const page = await load({ auto: { check_launcher_update: ['+', offer], game_folder: ['+', report({})] } });
    await page.waitCount('.modal.ask', 1);
    expect(await page.page.locator('.modal.ask p').allTextContents()).toEqual([
      'NIMBRA Launcher v0.1.12 is available. You have v0.1.11.',
      'Faster start.\nFixes.',
      'Update now? The launcher restarts after the update. Your game files stay.',
    ]);
    await page.press('.scrim', { x: 8, y: 8 }); // the backdrop does not answer
    expect(await page.page.locator('.modal.ask').count()).toBe(1);

    // Settings hides the offer and closing it brings the offer back. Its clicks come after the
    // backdrop's, so by the time Settings shows, whatever the backdrop's click set off has run.
    await openSettings(page);
    expect(await page.page.locator('.modal:not(.ask)').count()).toBe(1);
    expect(await page.names()).toEqual(['check_launcher_update', 'patch_notes']);
    expect(await page.page.locator('.modal.ask').count()).toBe(0);
    await page.press('.modal .mh .c');
    expect(await page.page.locator('.modal.ask').count()).toBe(1);

    await page.press('.modal.ask .ghost');
    await page.call('client_size');
    expect(await page.page.locator('.modal.ask').count()).toBe(0);
    expect(await page.names()).toEqual(['check_launcher_update', 'patch_notes', 'game_folder', 'client_size']);
    expect(await page.page.locator('.info.setup').count()).toBe(1);
  });

  it('an offer with empty notes shows no notes box; a failed UPDATE toasts and then checks the folder', async () => {
    const offer = { version: '0.1.12', currentVersion: '0.1.11', notes: '' };
    const page = await load({ clock: 'paused', auto: { check_launcher_update: ['+', offer], game_folder: ['+', withGame] } });
    await page.waitCount('.modal.ask', 1);
    expect(await page.page.locator('.modal.ask .mn').count()).toBe(0);
    await page.press('.modal.ask .sec');
    const install = await page.call('install_launcher_update');
    expect(install.args).toEqual({ onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/) });
    expect(await phaseTitle(page)).toBe('UPDATING LAUNCHER');
    expect(await page.text('.bar .sub .f')).toBe('Downloading NIMBRA Launcher v0.1.12\u2026');
    await page.send(install, 0, progressMessage({ file: 'NIMBRA Launcher v0.1.12', doneBytes: MIB, totalBytes: 2 * MIB, bytesPerSec: MIB }));
    await page.waitText('.bar .sub .f', 'NIMBRA Launcher v0.1.12');
    await page.send(install, 1, progressMessage({ stage: 'installing', file: 'NIMBRA Launcher v0.1.12' }));
    await page.waitText('.bar .sub .f', 'Installing NIMBRA Launcher v0.1.12\u2026');
    await openSettings(page); // phase "launcher": no Files row, no report yet
    expect(await page.page.locator('.modal .sr').count()).toBe(1);
    await page.press('.modal .mh .c');
    expect(await page.count('game_folder')).toBe(0);

    await page.fail(install, 'The launcher update failed: signature mismatch');
    await page.call('start_update');
    expect(await page.text('.toast')).toBe('The launcher update failed: signature mismatch');
    expect(await page.names()).toEqual([
      'check_launcher_update',
      'patch_notes',
      'install_launcher_update',
      'game_folder',
      'start_update',
    ]);
  });

  it('a failed offer check counts as none; a failed folder check leaves the page starting', async () => {
    const page = await load({
      clock: 'paused',
      auto: {
        check_launcher_update: ['-', 'Command check_launcher_update not found'],
        patch_notes: ['-', 'Couldn\u2019t download a file'],
        game_folder: ['-', 'Cannot read the settings.'],
      },
    });
    page.errors.length = 0;
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe('Cannot read the settings.');
    expect(await page.page.locator('.bar > *').count()).toBe(1); // only the play column
    expect(await mainButton(page).isDisabled()).toBe(true);
    expect(await page.page.locator('.notes').count()).toBe(0);
    await openSettings(page);
    expect(await page.text('.modal .fld .v')).toBe('\u2014');
    expect(await page.page.locator('.modal .b').count()).toBe(0);
    expect(await page.text('.modal .mf')).toBe('Client \u2014 \u00b7 Launcher v0.1.11');
    expect(await page.count('game_folder')).toBe(1);
    // The failed notes go to the console only.
    expect(page.warnings).toEqual(['patch notes: Couldn\u2019t download a file']);
  });

  it('a failed launcher update whose folder check fails too stays on the launcher\u2019s panel', async () => {
    const offer = { version: 'beta', currentVersion: '0.1.11', notes: '' };
    const page = await load({ clock: 'paused', auto: { check_launcher_update: ['+', offer] } });
    await page.waitCount('.modal.ask', 1);
    expect(await page.text('.modal.ask p:first-of-type')).toBe('NIMBRA Launcher beta is available. You have v0.1.11.');
    await page.press('.modal.ask .sec');
    await page.fail(await page.call('install_launcher_update'), 'The launcher update failed: no space');
    await page.fail(await page.call('game_folder'), 'Cannot read the settings.');
    await page.waitText('.toast', 'Cannot read the settings.');
    expect(await phaseTitle(page)).toBe('UPDATING LAUNCHER');
    expect(await page.text('.bar .sub .f')).toBe('Downloading NIMBRA Launcher beta\u2026');
    expect(await mainButton(page).isDisabled()).toBe(true);
    expect(await page.names()).toEqual(['check_launcher_update', 'patch_notes', 'install_launcher_update', 'game_folder']);
  });

  it('patch notes are listed in order, with dates, titles, intros and styled sections', async () => {
    const notes = [
      {
        id: '2',
        created: '2026-12-01T10:00:00Z',
        title: 'Winter',
        intro: 'Snow.',
        sections: [
          { name: "What's New?", items: ['Sleds', 'Sleds'] },
          { name: 'Fixes', items: ['Bridge'] },
        ],
      },
      { id: '1', created: 'someday', title: '', intro: '', sections: [{ name: 'Changes', items: ['Faster'] }] },
    ];
    const page = await load({ auto: { patch_notes: ['+', notes] } });
    await page.waitCount('.notes .note', 2);
    const first = page.page.locator('.nl .note').nth(0);
    expect(await first.locator('h4').textContent()).toBe('Winter');
    expect(await first.locator('.ni').textContent()).toBe('Snow.');
    expect(await first.locator('.nd').textContent()).toMatch(/2026/);
    expect(await first.locator('> div:not(.nd)').evaluateAll((els) => els.map((e) => e.className))).toEqual([
      'ns whatsnew',
      'ns fixes',
    ]);
    expect(await first.locator('.whatsnew li').allTextContents()).toEqual(['Sleds', 'Sleds']);
    const second = page.page.locator('.nl .note').nth(1);
    expect(await second.locator('.nd').textContent()).toBe('someday');
    expect(await second.locator('h4, .ni').count()).toBe(0);
    expect(await page.text('.notes .nh')).toBe('PATCH NOTES');
  });
});

describe('folder set-up', () => {
  const cases = [
    ['no game, enough space', report({ freeBytes: 120 * GIB }), 7086696038, 'note', 'Needs 6.6 GB \u00b7 120.0 GB free \u00b7 The game installs in this folder.', 'INSTALL', true],
    ['too little space', report({ freeBytes: 7086696038 + 512 * MIB - 1 }), 7086696038, 'note bad', 'Not enough space: the game needs 6.6 GB, this drive has 7.1 GB free.', 'INSTALL', false],
    ['a problem and a warning', report({ problem: 'This folder belongs to the system.', warning: 'OneDrive' }), null, 'note bad', 'This folder belongs to the system.', 'INSTALL', false],
    ['only a warning', report({ warning: 'No Korean font is installed.' }), null, 'note warn', 'No Korean font is installed.', 'INSTALL', true],
    ['a game with a problem', report({ hasGame: true, problem: 'The folder path is too long.' }), null, 'note bad', 'The folder path is too long.', 'CONTINUE', false],
  ];
  it.each(cases)('%s', async (_, folder, size, noteClass, noteText, label, enabled) => {
    const page = await load({ auto: { game_folder: ['+', folder] } });
    const sizeCall = await page.call('client_size');
    if (size != null) await page.answer(sizeCall, size);
    else await page.fail(sizeCall, 'The patch server cannot be reached');
    await page.waitText('.setup .note .t', noteText);
    expect(await page.page.locator('.setup > .note').getAttribute('class')).toBe(noteClass);
    expect(await page.page.locator('.setup .note .t').getAttribute('title')).toBe(noteText);
    expect(await page.text('.setup .row b')).toBe('INSTALL LOCATION');
    expect(await page.page.locator('.setup .fld .v').getAttribute('title')).toBe(folder.dir);
    expect(await mainButton(page).getAttribute('aria-label')).toBe(label);
    expect(await mainButton(page).isEnabled()).toBe(enabled);
    expect(await page.page.locator('.play .fill canvas').count()).toBe(enabled ? 1 : 0);
    expect(await page.page.locator('.play .glow').count()).toBe(enabled ? 1 : 0);
    expect(await page.count('start_update')).toBe(0);
  });

  it('Change picks a folder and shows its report; INSTALL starts an install run', async () => {
    const page = await load({ auto: { game_folder: ['+', report({ freeBytes: 10 * GIB })], client_size: ['+', GIB] } });
    await page.call('client_size');
    await page.press('.setup .fld .b');
    const picker = await page.call('plugin:dialog|open');
    expect(picker.args).toEqual({
      options: { directory: true, multiple: false, defaultPath: '/home/p/Games/NIMBRA', title: 'Choose where to install NIMBRA' },
    });
    await page.answer(picker, null); // cancelled: nothing more
    await page.press('.setup .fld .b');
    await page.answer(await page.call('plugin:dialog|open', 1), '/mnt/big');
    const set = await page.call('set_game_folder');
    expect(set.args).toEqual({ picked: '/mnt/big' });
    await page.answer(set, report({ dir: '/mnt/big/NIMBRA', hasGame: true, freeBytes: 900 * GIB }));
    await page.waitText('.setup .fld .v', '/mnt/big/NIMBRA');
    expect(await mainButton(page).getAttribute('aria-label')).toBe('CONTINUE');
    expect(await page.count('client_size')).toBe(1);
    expect(await page.count('game_folder')).toBe(1);

    await mainButton(page).click();
    const run = await page.call('start_update');
    expect(run.args.repair).toBe(false);
    expect(await phaseTitle(page)).toBe('INSTALLING');
    expect(await page.count('cancel_update')).toBe(0);
  });

  it('a failed picker or folder choice shows its text and keeps the folder; Settings\u2019 Change picks too', async () => {
    const page = await load({ clock: 'paused', auto: { game_folder: ['+', report({ freeBytes: 10 * GIB })], client_size: ['+', GIB] } });
    await page.call('client_size');
    await openSettings(page);
    await page.press('.modal .fld .b:has-text("Change")');
    const picker = await page.call('plugin:dialog|open');
    expect(picker.args.options.defaultPath).toBe('/home/p/Games/NIMBRA');
    await page.fail(picker, 'Command plugin:dialog|open not allowed');
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe('Command plugin:dialog|open not allowed');
    expect(await page.page.locator('.modal:not(.ask)').count()).toBe(1);

    await page.press('.modal .mh .c');
    await page.press('.setup .fld .b');
    await page.answer(await page.call('plugin:dialog|open', 1), '/');
    await page.fail(await page.call('set_game_folder'), 'This folder belongs to the system.');
    await page.waitText('.toast', 'This folder belongs to the system.');
    expect(await page.text('.setup .fld .v')).toBe('/home/p/Games/NIMBRA');
    expect(await page.page.locator('.info.setup').count()).toBe(1);
    expect(await mainButton(page).isEnabled()).toBe(true);
    expect(await page.names()).toEqual([
      'check_launcher_update',
      'patch_notes',
      'game_folder',
      'client_size',
      'plugin:dialog|open',
      'plugin:dialog|open',
      'set_game_folder',
    ]);
  });
});

describe('update runs', () => {
  it('runs 2 and 3 started while run 1 is open: one update at a time, only run 3 shown', async () => {
    const { page, run1 } = await running();
    await openSettings(page);
    await page.press('.modal .inl .ghost:has-text("Check for updates")');
    expect(await page.page.locator('.modal').count()).toBe(0);
    const cancel1 = await page.call('cancel_update');
    await openSettings(page);
    await page.press('.modal .inl .ghost:has-text("Repair files")');
    const cancel2 = await page.call('cancel_update', 1);
    expect(await phaseTitle(page)).toBe('REPAIRING');

    // Run 1's messages no longer reach the screen. The answers to the cancel requests start no
    // run while run 1 is open: what they set off runs in the page's promise jobs, all done before
    // the page takes the next call from here.
    await page.send(run1, 0, progressMessage({ file: 'old.pak', doneBytes: 1, totalBytes: 2 }));
    await page.answer(cancel1, null);
    await page.answer(cancel2, null);
    expect(await page.count('start_update')).toBe(1);

    await page.fail(run1, 'Cancelled.');
    const run3 = await page.call('start_update', 1);
    expect(run3.args.repair).toBe(true);
    expect(await page.count('start_update')).toBe(2);

    // One batch, run 3's first message and then one more of run 1: the screen takes both in one
    // render, so run 3's line showing proves that run 1's message, and run 1's failure before
    // it, changed nothing.
    const channelOf = (call) => Number(String(call.args.onProgress).replace('__CHANNEL__:', ''));
    await page.page.evaluate((batch) => window.__nimbraIpc(batch), [
      [channelOf(run3), 0, JSON.stringify(progressMessage({ stage: 'checking', totalFiles: 3, doneFiles: 1 }))],
      [channelOf(run1), 1, JSON.stringify(progressMessage({ file: 'old.pak', doneBytes: 1, totalBytes: 2 }))],
    ]);
    await page.waitText('.bar .sub .f', 'Checking files\u2026 1 / 3');
    expect(await page.page.locator('.em').count()).toBe(0);
    await page.answer(run3, '1.4.3');
    await page.waitCount('.ver', 1);
    expect(await page.text('.ver span:first-child')).toBe('Client v1.4.3');
    expect(await page.count('launch_game')).toBe(0); // a manual run
    expect(await page.count('game_folder')).toBe(1);
  });

  it('a later run cancels even after the earlier one has ended; a failed cancel fails the run', async () => {
    const { page, run1 } = await running();
    await page.fail(run1, 'The patch server cannot be reached: timed out');
    await page.waitCount('.em', 1);
    expect(await page.text('.em .et')).toBe('The patch server cannot be reached: timed out');
    expect(await page.page.locator('.em').getAttribute('title')).toBe('The patch server cannot be reached: timed out');
    expect(await page.text('.ehint')).toBe('Check your connection, then retry. Repair checks all files.');
    expect(await mainButton(page).isDisabled()).toBe(true);

    await page.press('.bar .sec');
    await page.fail(await page.call('cancel_update'), '');
    await page.waitCount('.em', 1);
    expect(await page.text('.em .et')).toBe('Update failed.');
    expect(await page.page.locator('.em').getAttribute('title')).toBe(null);
    expect(await page.count('start_update')).toBe(1);
  });

  it('a new run shows the idle progress at once, before the run before it has let go', async () => {
    const { page, run1 } = await running();
    await page.send(run1, 0, progressMessage({ doneBytes: MIB, totalBytes: 4 * MIB, file: 'a.pak', bytesPerSec: MIB }));
    await page.waitText('.bar .sub .f', 'a.pak');
    await openSettings(page);
    await page.press('.modal .inl .ghost:has-text("Repair files")');
    await page.call('cancel_update');
    expect(await phaseTitle(page)).toBe('REPAIRING');
    expect(await page.text('.bar .row .n')).toBe('0%');
    expect(await progressDetail(page)).toEqual(IDLE_DETAIL);
    expect(await page.count('start_update')).toBe(1);
  });

  it('Auto-start turned on during a run launches the game when it succeeds', async () => {
    const { page, run1 } = await running({ clock: 'paused', auto: { launch_game: ['+', null] } });
    expect(await page.page.locator('.auto input').isChecked()).toBe(false);
    expect(await page.page.locator('.auto').getAttribute('title')).toBe('Start the game when the update has finished');
    await page.press('.auto');
    expect(await page.page.evaluate(() => localStorage.getItem('autoStart'))).toBe('1');
    await page.answer(run1, '1.4.2');
    await page.call('launch_game');
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe('Starting NIMBRA\u2026');
    await page.press('.auto');
    expect(await page.page.evaluate(() => localStorage.getItem('autoStart'))).toBe('0');
  });

  it('with Auto-start on, Settings\u2019 runs never launch; the error block\u2019s Repair does', async () => {
    const { page, run1 } = await running({ storage: { autoStart: '1' }, auto: { cancel_update: ['+', null] } });
    expect(await page.page.locator('.auto input').isChecked()).toBe(true);
    await page.fail(run1, 'x');
    await page.waitCount('.em', 1);

    await openSettings(page);
    await page.press('.modal .inl .ghost:has-text("Check for updates")');
    await page.answer(await page.call('start_update', 1), '1.0');
    await page.waitCount('.ver', 1);
    await openSettings(page);
    await page.press('.modal .inl .ghost:has-text("Repair files")');
    const repair = await page.call('start_update', 2);
    expect(repair.args.repair).toBe(true);
    await page.fail(repair, 'y');
    await page.waitCount('.em', 1);
    expect(await page.count('launch_game')).toBe(0);

    await page.press('.bar .ghost');
    const errorRepair = await page.call('start_update', 3);
    expect(errorRepair.args.repair).toBe(true);
    expect(await phaseTitle(page)).toBe('REPAIRING');
    await page.answer(errorRepair, '1.0');
    await page.call('launch_game');
    expect(await page.count('game_folder')).toBe(1);
  });

  it('a storage that cannot be read or written leaves Auto-start off and working', async () => {
    const page = await load({ auto: { game_folder: ['+', withGame] } });
    await page.page.evaluate(() => {
      Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } });
    });
    await page.press('.auto');
    expect(await page.page.locator('.auto input').isChecked()).toBe(true);
  });
});

describe('play and the toast', () => {
  // The glow's picture reaches far beyond the button; a press on it is a press on what lies
  // under it, not on PLAY.
  it('a press on the glow beside PLAY starts nothing; one on PLAY starts the game', async () => {
    const { page, run1 } = await running();
    await page.answer(run1, '1.4.2');
    await page.waitCount('.playcol .nimbra-btn:enabled', 1);
    const button = await mainButton(page).boundingBox();
    const glow = await page.page.locator('.play .glow').boundingBox();
    expect(glow.x).toBeLessThan(button.x - 100);
    expect(glow.y).toBeLessThan(button.y - 100);
    for (const [x, y] of [
      [button.x + button.width / 2, button.y - 12], // above the middle, on the bar
      [button.x - 30, button.y + button.height / 2], // left of its point, on the status area
      [button.x + button.width + 20, button.y + button.height / 2], // right of its point
    ]) {
      await page.page.mouse.click(x, y);
    }
    await page.settle();
    expect(await page.count('launch_game')).toBe(0);
    await mainButton(page).click();
    await page.call('launch_game');
  });

  it('a failed launch shows its text and PLAY stays enabled', async () => {
    const { page, run1 } = await running({ clock: 'paused', auto: { launch_game: ['-', 'Failed to start the game.'] } });
    await page.answer(run1, '1.4.2');
    await page.waitCount('.playcol .nimbra-btn:enabled', 1);
    await mainButton(page).click();
    await page.waitCount('.toast', 1);
    expect(await page.text('.toast')).toBe('Failed to start the game.');
    expect(await mainButton(page).isEnabled()).toBe(true);
    expect(await page.page.locator('.play').getAttribute('class')).toBe('play');
  });

  // A second failure 2 s after the first: another text is a new toast with its own 4 s; the same
  // text again keeps the first showing's time.
  it.each([
    { name: 'a toast replaced at 2 s stays until 6 s', first: 'First.', second: 'Second.', leftMs: 4000 },
    { name: 'the same text shown again at 2 s goes at 4 s, with its first showing', first: 'Same.', second: 'Same.', leftMs: 2000 },
  ])('$name', async ({ first, second, leftMs }) => {
    const page = await load({ clock: true, auto: { game_folder: ['+', report({})], client_size: ['+', GIB] } });
    // PLAY's fill still, so that moving the clock runs the toast's timer and not the frames of an
    // animation, one after another.
    await page.page.emulateMedia({ reducedMotion: 'reduce' });
    await page.call('client_size');
    // From here the page's time moves only when the test moves it.
    await page.page.clock.pauseAt(Date.now() + 1000);
    await openSettings(page);
    await page.press('.modal .b:has-text("Open")');
    await page.fail(await page.call('open_game_folder'), first);
    await page.waitCount('.toast', 1);
    await page.page.clock.runFor(2000);
    await page.press('.modal .b:has-text("Open")');
    await page.fail(await page.call('open_game_folder', 1), second);
    await page.settle();
    await page.waitText('.toast', second);
    await page.page.clock.runFor(leftMs - 1);
    expect(await page.text('.toast')).toBe(second);
    await page.page.clock.runFor(1);
    await page.waitCount('.toast', 0);
  });
});

describe('Settings in each phase', () => {
  const settingsView = async (page) => {
    await openSettings(page);
    const view = {
      folder: await page.text('.modal .fld .v'),
      buttons: await page.page.locator('.modal .fld .b').allTextContents(),
      files: await page.page.locator('.modal .inl .ghost').allTextContents(),
      footer: await page.text('.modal .mf'),
    };
    await page.press('.scrim', { x: 8, y: 8 });
    expect(await page.page.locator('.modal').count()).toBe(0);
    return view;
  };

  it('shows Change in set-up and after a failed run, the Files row only around runs, Open with a report', async () => {
    const page = await load({ auto: { game_folder: ['+', report({})], client_size: ['+', GIB], cancel_update: ['+', null] } });
    await page.call('client_size');
    expect(await settingsView(page)).toEqual({
      folder: '/home/p/Games/NIMBRA',
      buttons: ['Change', 'Open'],
      files: [],
      footer: 'Client \u2014 \u00b7 Launcher v0.1.11',
    });
    expect(await page.page.locator('.modal .fld').count()).toBe(0);

    await mainButton(page).click();
    const install = await page.call('start_update');
    const duringRun = { folder: '/home/p/Games/NIMBRA', buttons: ['Open'], files: ['Repair files', 'Check for updates'] };
    expect(await settingsView(page)).toEqual({ ...duringRun, footer: 'Client \u2014 \u00b7 Launcher v0.1.11' });

    await page.answer(install, '2.0.1');
    await page.waitCount('.ver', 1);
    expect(await settingsView(page)).toEqual({ ...duringRun, footer: 'Client v2.0.1 \u00b7 Launcher v0.1.11' });

    await openSettings(page);
    await page.press('.modal .inl .ghost:has-text("Check for updates")');
    await page.fail(await page.call('start_update', 1), 'z');
    await page.waitCount('.em', 1);
    expect(await settingsView(page)).toEqual({ ...duringRun, buttons: ['Change', 'Open'], footer: 'Client v2.0.1 \u00b7 Launcher v0.1.11' });
    expect(await page.page.locator('.modal .inl .ghost').count()).toBe(0);
  });

  it('the title bar: drag marks on the bar, logo and spacer only; Minimize and Close call the shell', async () => {
    const page = await load({ auto: { 'plugin:window|minimize': ['+', null], 'plugin:window|close': ['+', null] } });
    const marked = await page.page.locator('[data-drag-region]').evaluateAll((els) => els.map((e) => e.className));
    expect(marked).toEqual(['tb', 'lg', 'sp']);
    expect(await page.page.locator('.tb .ib').evaluateAll((els) => els.map((e) => e.title))).toEqual([
      'Settings',
      'Minimize',
      'Close',
    ]);
    await page.press('.tb .ib[title="Minimize"]');
    await page.press('.tb .ib.x');
    await page.call('plugin:window|close');
    expect((await page.calls()).filter((c) => c.cmd.startsWith('plugin:window'))).toEqual([
      expect.objectContaining({ cmd: 'plugin:window|minimize', args: { label: 'main' } }),
      expect.objectContaining({ cmd: 'plugin:window|close', args: { label: 'main' } }),
    ]);
    expect(await page.text('.hero .eb.sh')).toBe('Quorin Online');
    expect(await page.text('.hero h1')).toBe('NIMBRA');
    // No context menu of the page's own.
    expect(await page.page.evaluate(() => document.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true })))).toBe(false);
    // The stage is fitted at start and again when the window's size changes.
    const fitIs = (fit) => document.documentElement.style.getPropertyValue('--fit') === fit;
    expect(await page.page.evaluate(fitIs, '1')).toBe(true);
    await page.page.setViewportSize({ width: 2200, height: 1280 });
    await page.waitDom(fitIs, '2', 'the stage fitted to 2200 x 1280');
  });
});
