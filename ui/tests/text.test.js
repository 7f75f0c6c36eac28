// The page's texts: number, size, time, version and date formats, the progress panel's cells and
// the set-up panel's note line.
import { describe, expect, it } from 'vitest';
import {
  formatAmount,
  formatDuration,
  formatGB,
  formatNoteDate,
  formatVersion,
  sectionClass,
} from '../src/text/format.js';
import { noteLine } from '../src/text/noteLine.js';
import { progressCells } from '../src/text/progressCells.js';
import { idleProgress } from '../src/state/progress.js';

const MIB = 1048576;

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
