// The page's pure pieces: formats, the progress mapping and cells, the set-up note line, and
// the order rule of update runs.
import { describe, expect, it } from 'vitest';
import {
  formatAmount,
  formatDuration,
  formatGB,
  formatNoteDate,
  formatVersion,
  sectionClass,
} from '../src/state/format.js';
import { noteLine } from '../src/state/noteLine.js';
import { progressMessage as message } from './progress-message.js';
import { idleProgress, progressCells, toDisplayProgress, toLauncherProgress } from '../src/state/progress.js';
import { chainRun, runTitle } from '../src/state/runChain.js';

const MIB = 1048576;
const GIB = 1073741824;

describe('formats', () => {
  it.each([
    [59.2, '60s'],
    [0.1, '1s'],
    [60, '1m 0s'],
    [125.4, '2m 5s'],
    [119.6, '1m 60s'],
    [90.5, '1m 31s'],
  ])('formatDuration(%s) is %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each([
    [1023.94, '1023.9 MB'],
    [1023.96, '1024.0 MB'],
    [1024, '1.00 GB'],
    [0, '0.0 MB'],
    [1536, '1.50 GB'],
  ])('formatAmount(%s) is %s', (mib, text) => expect(formatAmount(mib)).toBe(text));

  it.each([
    ['0.1.12', 'v0.1.12'],
    ['v0.1.12', 'v0.1.12'],
    ['beta', 'beta'],
    ['', '\u2014'],
  ])('formatVersion(%j) is %s', (text, shown) => expect(formatVersion(text)).toBe(shown));

  it.each([
    [7086696038, '6.6 GB'],
    [128849018880, '120.0 GB'],
    [0, '0.0 GB'],
  ])('formatGB(%s) is %s', (bytes, text) => expect(formatGB(bytes)).toBe(text));

  it.each([
    ["What's New?", 'ns whatsnew'],
    ['New', 'ns new'],
    ['Changes', 'ns changes'],
    ['Fixes', 'ns fixes'],
    ['Überfälle 2', 'ns berflle'],
  ])('sectionClass(%j) is %j', (name, classes) => expect(sectionClass(name)).toBe(classes));

  it('formatNoteDate keeps a text that is no time and formats one that is', () => {
    expect(formatNoteDate('soon')).toBe('soon');
    expect(formatNoteDate('')).toBe('');
    const shown = formatNoteDate('2026-12-01T10:00:00Z');
    expect(shown).not.toBe('2026-12-01T10:00:00Z');
    expect(shown).toMatch(/2026/);
  });
});

describe('toDisplayProgress', () => {
  it.each([
    ['checking with no files yet', { stage: 'checking' }, { ...idleProgress, file: 'Checking for updates\u2026' }],
    [
      'checking 12,345 of 67,890 files',
      { stage: 'checking', doneFiles: 12345, totalFiles: 67890, doneBytes: 1, totalBytes: 3 },
      { ...idleProgress, percent: 33, file: 'Checking files\u2026 12,345 / 67,890' },
    ],
    [
      'installing, whatever the bytes',
      { stage: 'installing', doneFiles: 2, totalFiles: 9, doneBytes: 0, totalBytes: 100 },
      { ...idleProgress, percent: 100, file: 'Installing files\u2026 2 / 9' },
    ],
    [
      'downloading with a null speed',
      { doneBytes: 3 * MIB, totalBytes: 12 * MIB, file: 'data/a.pak', bytesPerSec: null },
      { percent: 25, file: 'data/a.pak', speedMBs: 0, doneMB: 3, totalMB: 12, secondsLeft: 0 },
    ],
    [
      'downloading with a speed and no file name',
      { doneBytes: 2 * MIB, totalBytes: 10 * MIB, bytesPerSec: 2 * MIB },
      { percent: 20, file: 'Downloading\u2026', speedMBs: 2, doneMB: 2, totalMB: 10, secondsLeft: 4 },
    ],
    [
      'downloading more than the total (capped at 100 %)',
      { doneBytes: 11, totalBytes: 10, bytesPerSec: 0 },
      { percent: 100, file: 'Downloading\u2026', speedMBs: 0, doneMB: 11 / MIB, totalMB: 10 / MIB, secondsLeft: 0 },
    ],
  ])('%s', (_, fields, shown) => expect(toDisplayProgress(message(fields))).toEqual(shown));

  it('the launcher update names its file while it installs', () => {
    expect(toLauncherProgress(message({ stage: 'installing', file: 'NIMBRA Launcher v0.1.12' }))).toEqual({
      ...idleProgress,
      percent: 100,
      file: 'Installing NIMBRA Launcher v0.1.12\u2026',
    });
    expect(toLauncherProgress(message({ file: 'NIMBRA Launcher v0.1.12', doneBytes: 1, totalBytes: 4 })).file).toBe(
      'NIMBRA Launcher v0.1.12',
    );
  });
});

describe('progress cells', () => {
  it.each([
    ['during a check', idleProgress, ['\u2014 MB/s', '\u2014 / \u2014 MB', '\u2014 left']],
    [
      'while downloading',
      { ...idleProgress, speedMBs: 2.25, doneMB: 512, totalMB: 2048, secondsLeft: 125.4 },
      ['2.3 MB/s', '512.0 MB / 2.00 GB', '2m 5s left'],
    ],
    [
      'with a total but no estimate',
      { ...idleProgress, speedMBs: 0, doneMB: 1, totalMB: 2, secondsLeft: 0 },
      ['\u2014 MB/s', '1.0 MB / 2.0 MB', '\u2014 left'],
    ],
  ])('%s', (_, progress, [speed, amount, time]) =>
    expect(progressCells(progress)).toEqual({ speed, amount, time }),
  );
});

describe('the set-up note line', () => {
  const size = 7086696038;
  const report = (fields) => ({ dir: '/g', hasGame: false, freeBytes: null, problem: null, warning: null, ...fields });
  const notEnough = (free) =>
    `Not enough space: the game needs ${formatGB(size)}, this drive has ${formatGB(free)} free.`;

  it.each([
    ['no report yet', null, size, { spaceShort: false, problemText: '', noteText: 'Checking the folder\u2026', noteClass: 'note' }],
    [
      'exactly the client size and the margin free',
      report({ freeBytes: size + 512 * MIB }),
      size,
      {
        spaceShort: false,
        problemText: '',
        noteText: `Needs 6.6 GB \u00b7 ${formatGB(size + 512 * MIB)} free \u00b7 The game installs in this folder.`,
        noteClass: 'note',
      },
    ],
    [
      'one byte less',
      report({ freeBytes: size + 512 * MIB - 1 }),
      size,
      {
        spaceShort: true,
        problemText: notEnough(size + 512 * MIB - 1),
        noteText: notEnough(size + 512 * MIB - 1),
        noteClass: 'note bad',
      },
    ],
    [
      'a problem and a warning: the problem',
      report({ problem: 'The folder is a system folder.', warning: 'OneDrive' }),
      size,
      {
        spaceShort: false,
        problemText: 'The folder is a system folder.',
        noteText: 'The folder is a system folder.',
        noteClass: 'note bad',
      },
    ],
    [
      'only a warning',
      report({ warning: 'No Korean font.' }),
      size,
      { spaceShort: false, problemText: '', noteText: 'No Korean font.', noteClass: 'note warn' },
    ],
    [
      'a game already there, however little space',
      report({ hasGame: true, freeBytes: 0 }),
      size,
      {
        spaceShort: false,
        problemText: '',
        noteText: 'Game files found here: only missing or changed files are downloaded.',
        noteClass: 'note',
      },
    ],
    [
      'no free-space figure',
      report({ freeBytes: null }),
      size,
      { spaceShort: false, problemText: '', noteText: 'Needs 6.6 GB \u00b7 The game installs in this folder.', noteClass: 'note' },
    ],
    [
      'no client size yet',
      report({ freeBytes: 128849018880 }),
      null,
      {
        spaceShort: false,
        problemText: '',
        noteText: 'Needs \u2026 \u00b7 120.0 GB free \u00b7 The game installs in this folder.',
        noteClass: 'note',
      },
    ],
  ])('%s', (_, given, clientSize, values) => expect(noteLine(given, clientSize)).toEqual(values));
});

describe('the run chain', () => {
  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it('begins only after the run before has settled and the cancel has answered', async () => {
    const before = deferred();
    const cancel = deferred();
    const begun = [];
    const run = chainRun(before.promise, cancel.promise, () => true, () => {
      begun.push('begin');
      return 'v1';
    });
    cancel.resolve();
    await tick();
    expect(begun).toEqual([]);
    before.reject('Cancelled.');
    await expect(run).resolves.toBe('v1');
    expect(begun).toEqual(['begin']);
  });

  it('an overtaken run ends as superseded and never begins', async () => {
    let begun = false;
    const run = chainRun(Promise.resolve(), null, () => false, () => {
      begun = true;
    });
    await expect(run).rejects.toThrow('superseded');
    expect(begun).toBe(false);
  });

  it('a failed cancel fails the run, but only once the run before has settled', async () => {
    const before = deferred();
    let settled = false;
    const run = chainRun(before.promise, Promise.reject('Command cancel_update not found'), () => true, () => 'v');
    run.then(
      () => (settled = true),
      () => (settled = true),
    );
    await tick();
    expect(settled).toBe(false);
    before.resolve('v0');
    await expect(run).rejects.toBe('Command cancel_update not found');
  });

  it.each([
    [{}, 'UPDATING'],
    [{ install: true }, 'INSTALLING'],
    [{ repair: true }, 'REPAIRING'],
    [{ repair: true, manual: true }, 'REPAIRING'],
    [{ manual: true }, 'UPDATING'],
  ])('a run with %j is titled %s', (switches, title) => expect(runTitle(switches)).toBe(title));
});
