// The page-side command interface: what a call sends to the shell and how each kind of reply
// ends up, and a channel's delivery order.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke } from '../src/shell/core.js';

// A stand-in for the shell's script message handler; `reply` answers each posted message.
function shellReplying(reply) {
  const posted = [];
  globalThis.window = {
    webkit: {
      messageHandlers: {
        nimbra: {
          postMessage: async (message) => {
            posted.push(message);
            return reply(message);
          },
        },
      },
    },
  };
  return posted;
}

afterEach(() => {
  delete globalThis.window;
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('sends the name and the arguments as one JSON text, a channel as its reference', async () => {
    const posted = shellReplying(() => '+null');
    const channel = new Channel();
    await invoke('start_update', { repair: true, onProgress: channel });
    await invoke('game_folder');
    expect(posted).toEqual([
      { cmd: 'start_update', args: `{"repair":true,"onProgress":"__CHANNEL__:${channel.id}"}` },
      { cmd: 'game_folder', args: '{}' },
    ]);
  });

  it.each([
    ['an answer', '+{"dir":"/g","n":[1,null]}', { ok: { dir: '/g', n: [1, null] } }],
    ['a text answer', '+"1.2.3"', { ok: '1.2.3' }],
    ['an error text, unchanged', '-Cancelled.', { err: 'Cancelled.' }],
    ['an empty error text', '-', { err: '' }],
    ['an empty reply', '', { err: 'The launcher shell gave no answer.' }],
    ['no text at all', undefined, { err: 'The launcher shell gave no answer.' }],
    ['a cut answer', '+{"dir":"/g"', { err: 'The launcher shell gave an answer that cannot be read.' }],
    ['an answer that is no JSON', '+<html>502 Bad Gateway</html>', { err: 'The launcher shell gave an answer that cannot be read.' }],
    ['an answer marker alone', '+', { err: 'The launcher shell gave an answer that cannot be read.' }],
  ])('turns %s into its result', async (_, reply, expected) => {
    shellReplying(() => reply);
    const outcome = await invoke('x').then(
      (ok) => ({ ok }),
      (err) => ({ err }),
    );
    expect(outcome).toEqual(expected);
  });

  it('rejects with a text when the shell fails the message or is not there', async () => {
    shellReplying(() => {
      throw new Error('Command x not found');
    });
    await expect(invoke('x')).rejects.toBe('Command x not found');
    delete globalThis.window;
    await expect(invoke('x')).rejects.toBe('The launcher shell is not available.');
  });
});

describe('Channel', () => {
  it('hands messages over once each, in index order, whatever order they arrive in', () => {
    const seen = [];
    const channel = new Channel((m) => seen.push(m.i));
    for (const index of [2, 0, 0, 3, 1, 1, 5]) channel._take(index, JSON.stringify({ i: index }));
    expect(seen).toEqual([0, 1, 2, 3]);
    channel._take(4, '{"i":4}');
    expect(seen).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('goes on after a handler that throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen = [];
    const channel = new Channel((m) => {
      seen.push(m.i);
      if (m.i === 0) throw new Error('handler failed');
    });
    channel._take(1, '{"i":1}');
    channel._take(0, '{"i":0}');
    expect(seen).toEqual([0, 1]);
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  it('hands a message that is not JSON over as undefined, in its turn, and goes on', () => {
    const seen = [];
    const channel = new Channel((m) => seen.push(m));
    channel._take(1, '{"i":1}');
    channel._take(0, '{"stage":');
    channel._take(2, '');
    channel._take(3, 'null');
    expect(seen).toEqual([undefined, { i: 1 }, undefined, null]);
  });

  it('serialises as a reference of its own', () => {
    const a = new Channel();
    const b = new Channel();
    expect(JSON.stringify({ a, b })).toBe(
      `{"a":"__CHANNEL__:${a.id}","b":"__CHANNEL__:${b.id}"}`,
    );
    expect(a.id).not.toBe(b.id);
  });
});
