// The screen's state: the progress mapping and the screen reducer's transitions.
import { describe, expect, it } from 'vitest';
import { progressMessage as message } from './progress-message.js';
import { idleProgress, toDisplayProgress, toLauncherProgress } from '../src/state/progress.js';
import { UNREADABLE_ANSWER } from '../src/answers.js';
import { initialScreen, runTitle, screenReducer } from '../src/state/screen.js';

const MIB = 1048576;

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

describe('run titles', () => {
  it.each([
    [{}, 'UPDATING'],
    [{ install: true }, 'INSTALLING'],
    [{ repair: true }, 'REPAIRING'],
    [{ repair: true, manual: true }, 'REPAIRING'],
    [{ manual: true }, 'UPDATING'],
  ])('a run with %j is titled %s', (switches, title) => expect(runTitle(switches)).toBe(title));
});

describe('the screen reducer', () => {
  const REPORT = { dir: '/g/NIMBRA', hasGame: false, freeBytes: null, problem: null, warning: null };
  const OFFER = { version: '0.1.12', currentVersion: '0.1.11', notes: null };
  const SHOWN = { percent: 40, file: 'a.pak', speedMBs: 2, doneMB: 4, totalMB: 10, secondsLeft: 3 };
  const download = message({ doneBytes: 3 * MIB, totalBytes: 12 * MIB, file: 'b.pak', bytesPerSec: MIB });

  // Freezes the state given to the reducer all the way down: a transition that changed it in
  // place would throw here instead of passing.
  const frozen = (value) => {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(frozen);
      Object.freeze(value);
    }
    return value;
  };

  const cases = [
    // name                                    state before (over the initial one)   action                                                   changes, or 'same' for the very state given
    ['a run starts: number 1, Settings shut, idle', { phase: 'setup', settingsOpen: true, progress: SHOWN }, { type: 'run-started', switches: { install: true } }, { run: 1, settingsOpen: false, phase: 'updating', barTitle: 'INSTALLING', progress: idleProgress }],
    ['a run over a finished one takes the next number', { run: 2, phase: 'ready', clientVersion: '1.4.2' }, { type: 'run-started', switches: { repair: true, manual: true } }, { run: 3, phase: 'updating', barTitle: 'REPAIRING', progress: idleProgress }],
    ['the newest run\u2019s message shows', { run: 2, phase: 'updating' }, { type: 'run-progress', run: 2, message: download }, { progress: toDisplayProgress(download) }],
    ['an overtaken run\u2019s message is dropped', { run: 2, phase: 'updating', progress: SHOWN }, { type: 'run-progress', run: 1, message: download }, 'same'],
    ['a message that cannot be read keeps the figures and says so', { run: 1, phase: 'updating', progress: SHOWN }, { type: 'run-progress', run: 1, message: null }, { progress: { ...SHOWN, file: UNREADABLE_ANSWER } }],
    ['the newest run succeeds', { run: 1, phase: 'updating' }, { type: 'run-succeeded', run: 1, version: '1.4.2' }, { clientVersion: '1.4.2', phase: 'ready' }],
    ['an overtaken run\u2019s success is dropped', { run: 2, phase: 'updating' }, { type: 'run-succeeded', run: 1, version: '1.4.1' }, 'same'],
    ['the newest run fails with its text', { run: 1, phase: 'updating' }, { type: 'run-failed', run: 1, error: 'Cancelled.' }, { errorText: 'Cancelled.', phase: 'error' }],
    ['an overtaken run\u2019s failure is dropped', { run: 3, phase: 'updating' }, { type: 'run-failed', run: 2, error: new Error('superseded') }, 'same'],
    ['a folder with the game and no problem: no set-up', { phase: 'starting' }, { type: 'folder-checked', report: { ...REPORT, hasGame: true } }, { report: { ...REPORT, hasGame: true } }],
    ['a folder with the game and an empty problem text: no set-up', {}, { type: 'folder-checked', report: { ...REPORT, hasGame: true, problem: '' } }, { report: { ...REPORT, hasGame: true, problem: '' } }],
    ['a folder without the game: set-up', { phase: 'launcher' }, { type: 'folder-checked', report: REPORT }, { report: REPORT, phase: 'setup' }],
    ['a folder with the game and a problem: set-up', {}, { type: 'folder-checked', report: { ...REPORT, hasGame: true, problem: 'Too long.' } }, { report: { ...REPORT, hasGame: true, problem: 'Too long.' }, phase: 'setup' }],
    ['a chosen folder replaces the report, not the phase', { phase: 'setup', report: REPORT, clientSize: 7 }, { type: 'folder-chosen', report: { ...REPORT, dir: '/mnt' } }, { report: { ...REPORT, dir: '/mnt' } }],
    ['the client\u2019s size', { phase: 'setup' }, { type: 'client-size', size: 7086696038 }, { clientSize: 7086696038 }],
    ['an offer waits', {}, { type: 'launcher-offer', offer: OFFER }, { launcherOffer: OFFER }],
    ['Later takes the offer away, nothing else', { launcherOffer: OFFER }, { type: 'offer-answered', accept: false }, { launcherOffer: null }],
    [
      'UPDATE starts the launcher\u2019s update',
      { launcherOffer: OFFER, progress: SHOWN },
      { type: 'offer-answered', accept: true },
      { launcherOffer: null, phase: 'launcher', barTitle: 'UPDATING LAUNCHER', progress: { ...idleProgress, file: 'Downloading NIMBRA Launcher v0.1.12\u2026' } },
    ],
    ['UPDATE without an offer changes no phase', { phase: 'starting' }, { type: 'offer-answered', accept: true }, {}],
    [
      'the launcher\u2019s install step names its file',
      { phase: 'launcher' },
      { type: 'launcher-progress', message: message({ stage: 'installing', file: 'NIMBRA Launcher v0.1.12' }) },
      { progress: { ...idleProgress, percent: 100, file: 'Installing NIMBRA Launcher v0.1.12\u2026' } },
    ],
    ['a launcher message that cannot be read', { phase: 'launcher', progress: SHOWN }, { type: 'launcher-progress', message: null }, { progress: { ...SHOWN, file: UNREADABLE_ANSWER } }],
    // The launcher's update failed and the folder check moved the screen on before its last messages came.
    ['a late launcher message under a game run’s progress is dropped', { run: 1, phase: 'updating', progress: SHOWN }, { type: 'launcher-progress', message: download }, 'same'],
    ['a late launcher message that cannot be read, under a game run', { run: 1, phase: 'updating', progress: SHOWN }, { type: 'launcher-progress', message: null }, 'same'],
    ['a late launcher message in the set-up is dropped', { phase: 'setup', report: REPORT }, { type: 'launcher-progress', message: download }, 'same'],
    ['a toast replaces the one shown', { toast: 'First.' }, { type: 'toast-shown', text: 'Second.' }, { toast: 'Second.' }],
    ['a toast\u2019s end takes it away', { toast: 'First.' }, { type: 'toast-ended', text: 'First.' }, { toast: null }],
    ['the end of a replaced toast leaves the newer one', { toast: 'Second.' }, { type: 'toast-ended', text: 'First.' }, 'same'],
    ['Settings opens', {}, { type: 'settings-toggled' }, { settingsOpen: true }],
    ['Settings shuts again', { settingsOpen: true }, { type: 'settings-toggled' }, { settingsOpen: false }],
    ['Settings\u2019 close', { settingsOpen: true }, { type: 'settings-closed' }, { settingsOpen: false }],
    ['Settings\u2019 close while shut', {}, { type: 'settings-closed' }, 'same'],
    ['Auto-start turned on', {}, { type: 'auto-start-set', on: true }, { autoStart: true }],
    ['the patch notes', {}, { type: 'patch-notes', notes: [{ id: 'n1' }] }, { patchNotes: [{ id: 'n1' }] }],
  ];

  it.each(cases)('%s', (_, before, action, changes) => {
    const state = frozen({ ...initialScreen(false), ...before });
    const after = screenReducer(state, action);
    if (changes === 'same') expect(after).toBe(state);
    else expect(after).toEqual({ ...state, ...changes });
  });

  it('starts in "starting" with nothing known and Auto-start as stored', () => {
    for (const autoStart of [true, false]) {
      expect(initialScreen(autoStart)).toMatchObject({ phase: 'starting', progress: idleProgress, report: null, launcherOffer: null, autoStart, run: 0 });
    }
  });

  it('runs overtaking one another: only the newest one\u2019s messages and answer reach the screen', () => {
    const steps = [
      { type: 'run-started', switches: {} },
      { type: 'run-progress', run: 1, message: download },
      { type: 'run-started', switches: { manual: true } },
      { type: 'run-started', switches: { repair: true } },
      { type: 'run-progress', run: 1, message: message({ stage: 'installing', doneFiles: 1, totalFiles: 2 }) },
      { type: 'run-failed', run: 1, error: 'Cancelled.' },
      { type: 'run-failed', run: 2, error: new Error('superseded') },
      { type: 'run-progress', run: 3, message: download },
      { type: 'run-succeeded', run: 3, version: '1.4.3' },
    ];
    const end = steps.reduce(screenReducer, initialScreen(false));
    expect(end).toMatchObject({ run: 3, phase: 'ready', barTitle: 'REPAIRING', clientVersion: '1.4.3', errorText: '', progress: toDisplayProgress(download) });
  });

  it('refuses an action it does not know', () => {
    expect(() => screenReducer(initialScreen(false), { type: 'run-startd' })).toThrow('unknown screen action: run-startd');
  });
});
