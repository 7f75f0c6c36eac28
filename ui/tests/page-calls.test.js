// The page's calls of the shell: the right command names and arguments, the picker's options
// frozen, and a cancelled picker calling nothing more.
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
    const report = { dir: '/games/NIMBRA', hasGame: false };
    invoke.mockResolvedValueOnce('/games').mockResolvedValueOnce(report);
    await expect(api.pickGameFolder('/home/p')).resolves.toBe(report);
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
    ['getFolderReport', 'game_folder'],
    ['getClientSize', 'client_size'],
    ['getPatchNotes', 'patch_notes'],
    ['openGameFolder', 'open_game_folder'],
    ['getLauncherUpdate', 'check_launcher_update'],
  ])('%s calls %s without arguments and answers its answer', async (name, command) => {
    const answer = { from: command };
    invoke.mockResolvedValue(answer);
    await expect(api[name]()).resolves.toBe(answer);
    expect(invoke.mock.calls).toEqual([[command, undefined]]);
  });

  it('requestLaunch answers the toast text only once launch_game has answered', async () => {
    invoke.mockResolvedValueOnce(null);
    await expect(api.requestLaunch()).resolves.toBe('Starting NIMBRA\u2026');
    expect(invoke.mock.calls).toEqual([['launch_game', undefined]]);
    invoke.mockRejectedValueOnce('Failed to start the game.');
    await expect(api.requestLaunch()).rejects.toBe('Failed to start the game.');
  });

  it('installLauncherUpdate hands its handler to a new channel', async () => {
    const handler = () => {};
    invoke.mockRejectedValueOnce('The launcher update failed: x');
    await expect(api.installLauncherUpdate(handler)).rejects.toBe('The launcher update failed: x');
    const [[command, args]] = invoke.mock.calls;
    expect(command).toBe('install_launcher_update');
    expect(args.onProgress).toBeInstanceOf(Channel);
    expect(args.onProgress.onmessage).toBe(handler);
  });

  it('beginGameUpdate starts the update and gives a cancel that answers after cancel_update', async () => {
    let answerCancel;
    invoke.mockImplementation((command) =>
      command === 'cancel_update' ? new Promise((resolve) => (answerCancel = resolve)) : Promise.resolve('1.4.2'),
    );
    const handler = () => {};
    const run = api.beginGameUpdate(true, handler);
    await expect(run.promise).resolves.toBe('1.4.2');
    const [[command, args]] = invoke.mock.calls;
    expect(command).toBe('start_update');
    expect(args.repair).toBe(true);
    expect(args.onProgress.onmessage).toBe(handler);

    let cancelled = false;
    const cancel = run.cancel().then(() => (cancelled = true));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    expect(invoke.mock.calls[1]).toEqual(['cancel_update', undefined]);
    expect(cancelled).toBe(false);
    answerCancel(null);
    await cancel;
    expect(cancelled).toBe(true);
  });
});
