// The page's calls of the shell: the right command names and arguments, the picker's options
// frozen, and a cancelled picker calling nothing more.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../src/shell/core.js', () => ({ invoke, Channel: class {} }));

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
