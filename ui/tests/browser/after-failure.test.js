// The screen after something failed: a failed run leaves the player a way to another folder, and
// the launcher's own update, once it has failed, no longer writes to the screen.
import { describe, expect, it } from 'vitest';
import { pageSuite, progressMessage } from './harness.js';

const GIB = 1073741824;
const MIB = 1048576;

const load = pageSuite();

const report = (fields) => ({ dir: '/home/p/Games/NIMBRA', hasGame: false, freeBytes: 10 * GIB, problem: null, warning: null, ...fields });

const mainButton = (page) => page.page.locator('.playcol .nimbra-btn');
const settingsButtons = (page) => page.page.locator('.modal .fld .b').allTextContents();

async function openSettings(page) {
  if ((await page.page.locator('.modal:not(.ask)').count()) === 0) await page.press('.tb .ib[title="Settings"]');
}
async function closeSettings(page) {
  await page.press('.modal .mh .c');
  expect(await page.page.locator('.modal').count()).toBe(0);
}

describe('after a failed run', () => {
  it('Settings offers Change while no run goes; RETRY updates the chosen folder', async () => {
    const page = await load({ auto: { game_folder: ['+', report({})], client_size: ['+', GIB], cancel_update: ['+', null] } });
    await page.call('client_size');
    await mainButton(page).click();
    const install = await page.call('start_update');
    await openSettings(page);
    expect(await settingsButtons(page)).toEqual(['Open']);
    await closeSettings(page);

    const noSpace = 'Not enough disk space: need 1.0 GB, have 0.1 GB free.';
    await page.fail(install, noSpace);
    await page.waitCount('.em', 1);
    await openSettings(page);
    expect(await settingsButtons(page)).toEqual(['Change', 'Open']);

    // A cancelled picker changes nothing; a chosen folder becomes the one Settings shows, and the
    // error stays on screen until the player retries.
    await page.press('.modal .fld .b:has-text("Change")');
    const cancelled = await page.call('plugin:dialog|open');
    expect(cancelled.args.options).toEqual({ directory: true, multiple: false, defaultPath: '/home/p/Games/NIMBRA', title: 'Choose where to install NIMBRA' });
    await page.answer(cancelled, null);
    await page.press('.modal .fld .b:has-text("Change")');
    await page.answer(await page.call('plugin:dialog|open', 1), '/mnt/big');
    const set = await page.call('set_game_folder');
    expect(set.args).toEqual({ picked: '/mnt/big' });
    await page.answer(set, report({ dir: '/mnt/big/NIMBRA', freeBytes: 900 * GIB }));
    await page.waitText('.modal .fld .v', '/mnt/big/NIMBRA');
    expect(await page.text('.em .et')).toBe(noSpace);
    expect(await page.count('start_update')).toBe(1);
    await closeSettings(page);

    await page.press('.bar .sec');
    const retry = await page.call('start_update', 1);
    expect(retry.args.repair).toBe(false);
    expect(await page.text('.bar .info.pr .row b')).toBe('UPDATING');
    expect(await page.names()).toEqual([
      'check_launcher_update',
      'patch_notes',
      'game_folder',
      'client_size',
      'start_update',
      'plugin:dialog|open',
      'plugin:dialog|open',
      'set_game_folder',
      'cancel_update',
      'start_update',
    ]);
    await openSettings(page);
    expect(await settingsButtons(page)).toEqual(['Open']);
    await closeSettings(page);

    await page.answer(retry, '2.0.0');
    await page.waitCount('.ver', 1);
    await openSettings(page);
    expect(await settingsButtons(page)).toEqual(['Open']);
    expect(await page.count('game_folder')).toBe(1);
  });
});

describe('the launcher\u2019s own update', () => {
  it('a message that comes after it failed leaves the game run\u2019s progress line alone', async () => {
    const offer = { version: '0.1.12', currentVersion: '0.1.11', notes: '' };
    const withGame = report({ hasGame: true });
    const page = await load({ auto: { check_launcher_update: ['+', offer], game_folder: ['+', withGame] } });
    await page.waitCount('.modal.ask', 1);
    await page.press('.modal.ask .sec');
    const install = await page.call('install_launcher_update');
    const launcherMessage = (doneBytes) => progressMessage({ file: 'NIMBRA Launcher v0.1.12', doneBytes, totalBytes: 4 * MIB, bytesPerSec: MIB });
    await page.send(install, 0, launcherMessage(MIB));
    await page.waitText('.bar .sub .f', 'NIMBRA Launcher v0.1.12');

    await page.fail(install, 'The launcher update failed: no space');
    const run = await page.call('start_update');
    await page.send(run, 0, progressMessage({ stage: 'checking', doneFiles: 1, totalFiles: 4, doneBytes: 1, totalBytes: 4 }));
    const runLine = 'Checking files\u2026 1 / 4';
    await page.waitText('.bar .sub .f', runLine);

    await page.send(install, 1, launcherMessage(3 * MIB));
    await page.settle();
    expect(await page.text('.bar .sub .f')).toBe(runLine);
    expect(await page.text('.bar .row .n')).toBe('25%');
    expect(await page.text('.bar .info.pr .row b')).toBe('UPDATING');
  });
});
