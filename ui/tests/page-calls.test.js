// The page's calls of the shell: the right command names and arguments, the picker's options
// frozen, a cancelled picker calling nothing more, and each answer and progress message checked
// before the screen gets it.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
class Channel {
  constructor(onmessage) {
    this.onmessage = onmessage;
  }
}
vi.mock('../src/shell/core.js', () => ({ invoke, Channel }));

const api = await import('../src/api.js');
const dialog = await import('../src/shell/dialog.js');
const { UNREADABLE_ANSWER } = await import('../src/answers.js');

const REPORT = { dir: '/games/NIMBRA', hasGame: false, freeBytes: 5368709120, problem: null, warning: null };
const NOTE = { id: 'n1', created: '2026-12-01T10:00:00Z', title: 'T', intro: '', sections: [{ name: 'New', items: ['a'] }] };
const OFFER = { version: '0.1.12', currentVersion: '0.1.11', notes: null };
const MESSAGE = { stage: 'downloading', doneBytes: 1, totalBytes: 2, doneFiles: 0, totalFiles: 1, file: 'a.pak', bytesPerSec: 3.5 };

beforeEach(() => invoke.mockReset());

describe('window operations', () => {
  it.each([
    ['minimizeWindow', 'plugin:window|minimize'],
    ['closeWindow', 'plugin:window|close'],
  ])('%s sends %s for the window "main"', async (name, command) => {
    invoke.mockResolvedValue(null);
    await api[name]();
    expect(invoke.mock.calls).toEqual([[command, { label: 'main' }]]);
  });
});

describe('folder picker', () => {
  it('freezes the options and hands them over unchanged', async () => {
    invoke.mockResolvedValue('/games');
    const options = { directory: true, title: 't' };
    await expect(dialog.open(options)).resolves.toBe('/games');
    expect(Object.isFrozen(options)).toBe(true);
    expect(invoke.mock.calls).toEqual([['plugin:dialog|open', { options }]]);
    expect(invoke.mock.calls[0][1].options).toBe(options);
  });

  it('pickGameFolder passes a chosen folder on to set_game_folder', async () => {
    invoke.mockResolvedValueOnce('/games').mockResolvedValueOnce(REPORT);
    await expect(api.pickGameFolder('/home/p')).resolves.toBe(REPORT);
    expect(invoke.mock.calls).toEqual([
      [
        'plugin:dialog|open',
        {
          options: {
            directory: true,
            multiple: false,
            defaultPath: '/home/p',
            title: 'Choose where to install NIMBRA',
          },
        },
      ],
      ['set_game_folder', { picked: '/games' }],
    ]);
  });

  it.each([[null], [undefined], [['/a', '/b']], [7]])('a picker answer of %j calls nothing more', async (answer) => {
    invoke.mockResolvedValueOnce(answer);
    await expect(api.pickGameFolder('/home/p')).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('a failing picker rejects with its error text', async () => {
    invoke.mockRejectedValueOnce('Command plugin:dialog|open not allowed by ACL');
    await expect(api.pickGameFolder('/x')).rejects.toBe('Command plugin:dialog|open not allowed by ACL');
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe('command wrappers', () => {
  it.each([
    ['getFolderReport', 'game_folder', REPORT],
    ['getClientSize', 'client_size', 7086696038],
    ['getPatchNotes', 'patch_notes', [NOTE]],
    ['openGameFolder', 'open_game_folder', null],
    ['getLauncherUpdate', 'check_launcher_update', OFFER],
  ])('%s calls %s without arguments and answers its answer', async (name, command, answer) => {
    invoke.mockResolvedValue(answer);
    await expect(api[name]()).resolves.toEqual(answer);
    expect(invoke.mock.calls).toEqual([[command, undefined]]);
  });

  it('requestLaunch answers the toast text only once launch_game has answered', async () => {
    invoke.mockResolvedValueOnce(null);
    await expect(api.requestLaunch()).resolves.toBe('Starting NIMBRA\u2026');
    expect(invoke.mock.calls).toEqual([['launch_game', undefined]]);
    invoke.mockRejectedValueOnce('Failed to start the game.');
    await expect(api.requestLaunch()).rejects.toBe('Failed to start the game.');
  });

  it('installLauncherUpdate hands its handler the messages of a new channel, read', async () => {
    const handler = vi.fn();
    invoke.mockRejectedValueOnce('The launcher update failed: x');
    await expect(api.installLauncherUpdate(handler)).rejects.toBe('The launcher update failed: x');
    const [[command, args]] = invoke.mock.calls;
    expect(command).toBe('install_launcher_update');
    expect(args.onProgress).toBeInstanceOf(Channel);
    args.onProgress.onmessage(MESSAGE);
    args.onProgress.onmessage({ ...MESSAGE, stage: 'installing', file: 7 });
    expect(handler.mock.calls).toEqual([[MESSAGE], [null]]);
  });

  it('beginGameUpdate starts the update and gives a cancel that answers after cancel_update', async () => {
    let answerCancel;
    let cancelAsked;
    const asked = new Promise((resolve) => (cancelAsked = resolve));
    invoke.mockImplementation((command) => {
      if (command !== 'cancel_update') return Promise.resolve('1.4.2');
      cancelAsked();
      return new Promise((resolve) => (answerCancel = resolve));
    });
    const handler = vi.fn();
    const run = api.beginGameUpdate(true, handler);
    await expect(run.promise).resolves.toBe('1.4.2');
    const [[command, args]] = invoke.mock.calls;
    expect(command).toBe('start_update');
    expect(args.repair).toBe(true);
    args.onProgress.onmessage(MESSAGE);
    args.onProgress.onmessage(undefined);
    expect(handler.mock.calls).toEqual([[MESSAGE], [null]]);

    let cancelled = false;
    const cancel = run.cancel().then(() => (cancelled = true));
    await asked;
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(invoke.mock.calls[1]).toEqual(['cancel_update', undefined]);
    expect(cancelled).toBe(false);
    answerCancel(null);
    await cancel;
    expect(cancelled).toBe(true);
  });
});

describe('answers the screen cannot use', () => {
  // Each wrapper with an answer of the wrong kind: it rejects with the page's text for an answer
  // that cannot be read, as for a reply that is not JSON.
  const start = (answer) => {
    invoke.mockResolvedValue(answer);
    return api.beginGameUpdate(false, () => {}).promise;
  };
  const pick = (answer) => {
    invoke.mockResolvedValueOnce('/games').mockResolvedValueOnce(answer);
    return api.pickGameFolder('/home/p');
  };
  const call = (name) => (answer) => {
    invoke.mockResolvedValue(answer);
    return api[name]();
  };
  const folder = call('getFolderReport');

  it.each([
    ['start_update: an object', start, { version: '1.4.2' }],
    ['start_update: null', start, null],
    ['start_update: a number', start, 142],
    ['game_folder: null', folder, null],
    ['game_folder: a text', folder, '/games/NIMBRA'],
    ['game_folder: a list', folder, [REPORT]],
    ['game_folder: a folder that is no text', folder, { ...REPORT, dir: 7 }],
    ['game_folder: hasGame that is no boolean', folder, { ...REPORT, hasGame: 1 }],
    ['game_folder: free space that is a text', folder, { ...REPORT, freeBytes: '5 GB' }],
    ['game_folder: negative free space', folder, { ...REPORT, freeBytes: -1 }],
    ['game_folder: a fraction of a byte free', folder, { ...REPORT, freeBytes: 0.5 }],
    ['game_folder: a problem that is no text', folder, { ...REPORT, problem: { text: 'x' } }],
    ['game_folder: no warning key', folder, { dir: '/g', hasGame: true, freeBytes: null, problem: null }],
    ['set_game_folder: a text', pick, '/games/NIMBRA'],
    ['set_game_folder: a warning that is a list', pick, { ...REPORT, warning: ['OneDrive'] }],
    ['client_size: a text', call('getClientSize'), '7 GB'],
    ['client_size: negative', call('getClientSize'), -1],
    ['client_size: null', call('getClientSize'), null],
    ['check_launcher_update: a text', call('getLauncherUpdate'), '0.1.12'],
    ['check_launcher_update: notes that are an object', call('getLauncherUpdate'), { ...OFFER, notes: {} }],
    ['check_launcher_update: no current version', call('getLauncherUpdate'), { version: '0.1.12' }],
    ['patch_notes: an object', call('getPatchNotes'), { notes: [NOTE] }],
    ['patch_notes: null', call('getPatchNotes'), null],
  ])('%s', async (_, ask, answer) => {
    await expect(ask(answer)).rejects.toBe(UNREADABLE_ANSWER);
  });

  it.each([
    ['a folder with free space unknown, a problem and a warning', folder, { ...REPORT, freeBytes: null, problem: 'p', warning: 'w' }],
    ['a client size of 0 bytes', call('getClientSize'), 0],
    ['no launcher update', call('getLauncherUpdate'), null],
    ['an offer without notes', call('getLauncherUpdate'), { version: '0.1.12', currentVersion: '0.1.11' }],
    ['an empty version text', start, ''],
  ])('answers that fit pass as they are: %s', async (_, ask, answer) => {
    await expect(ask(answer)).resolves.toEqual(answer);
  });

  it('patch notes keep the whole notes, in their order, and leave out the others', async () => {
    const broken = [null, { ...NOTE, id: 2 }, { ...NOTE, sections: [{ name: 'New', items: [1] }] }, { ...NOTE, title: null }];
    invoke.mockResolvedValue([...broken, NOTE, { ...NOTE, id: 'n2' }]);
    await expect(api.getPatchNotes()).resolves.toEqual([NOTE, { ...NOTE, id: 'n2' }]);
  });

  it.each([
    ['a message as sent', MESSAGE, MESSAGE],
    ['no speed figure', { ...MESSAGE, bytesPerSec: null }, { ...MESSAGE, bytesPerSec: null }],
    ['each stage', { ...MESSAGE, stage: 'checking' }, { ...MESSAGE, stage: 'checking' }],
    ['no JSON (undefined)', undefined, null],
    ['null', null, null],
    ['a list', [MESSAGE], null],
    ['an unknown stage', { ...MESSAGE, stage: 'verifying' }, null],
    ['a file name that is an object', { ...MESSAGE, file: { name: 'a.pak' } }, null],
    ['no file name', { ...MESSAGE, file: undefined }, null],
    ['a byte count that is a text', { ...MESSAGE, doneBytes: '1' }, null],
    ['a negative file count', { ...MESSAGE, totalFiles: -1 }, null],
    ['a fractional byte count', { ...MESSAGE, totalBytes: 2.5 }, null],
    ['a negative speed', { ...MESSAGE, bytesPerSec: -1 }, null],
    ['a speed that is a text', { ...MESSAGE, bytesPerSec: 'fast' }, null],
  ])('progress: %s', async (_, message, handed) => {
    invoke.mockResolvedValue('1.4.2');
    const handler = vi.fn();
    await api.beginGameUpdate(false, handler).promise;
    invoke.mock.calls[0][1].onProgress.onmessage(message);
    expect(handler.mock.calls).toEqual([[handed]]);
  });
});
