// The page-side command interface of the launcher's shell: `invoke` calls a command, `Channel`
// receives a command's progress messages.
//
// Calls go to the shell's script message handler "nimbra" as {cmd, args} with the arguments as
// one JSON text; the reply is "+" and the answer's JSON text, or "-" and the error text. Channel
// messages come from the shell in batches through the page function `__nimbraIpc`, installed
// here when this module first loads; a channel crosses to the shell as "__CHANNEL__:<id>".
// The whole protocol, with the shell's side: doc/page-bridge.md.
import { UNREADABLE_ANSWER } from '../answers.js';

const CHANNEL_PREFIX = '__CHANNEL__:';
const channels = new Map();
let nextChannelId = 1;

function receive(batch) {
  for (const [id, index, text] of batch) {
    const channel = channels.get(id);
    if (channel) channel._take(index, text);
  }
}

if (typeof window !== 'undefined' && !Object.prototype.hasOwnProperty.call(window, '__nimbraIpc')) {
  Object.defineProperty(window, '__nimbraIpc', { value: receive });
}

// Calls the shell's command `cmd` with the argument object `args`. Resolves with the parsed JSON
// answer; rejects with a text: the command's error text, or the page's own when there is no
// usable reply.
export async function invoke(cmd, args = {}) {
  const handler = globalThis.window?.webkit?.messageHandlers?.nimbra;
  if (!handler) throw 'The launcher shell is not available.';
  let reply;
  try {
    reply = await handler.postMessage({ cmd, args: JSON.stringify(args) });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  if (typeof reply !== 'string' || reply.length === 0) throw 'The launcher shell gave no answer.';
  if (reply[0] !== '+') throw reply.slice(1);
  try {
    return JSON.parse(reply.slice(1));
  } catch {
    // A player-facing text like every other rejection, never the parser's own message.
    throw UNREADABLE_ANSWER;
  }
}

// A command's progress channel: pass it in the arguments and set `onmessage`. Messages reach
// `onmessage` once each, in the order the command sent them; one that arrives early waits until
// those before it have been handled, and an exception in the handler does not stop later ones.
// A message whose text is not JSON still takes its turn: it reaches `onmessage` as undefined, so
// the handler learns that a message came which cannot be read.
export class Channel {
  #next = 0;
  #early = new Map();

  constructor(onmessage) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this);
  }

  _take(index, text) {
    if (index < this.#next) return;
    this.#early.set(index, text);
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next);
      this.#early.delete(this.#next);
      this.#next += 1;
      let value;
      try {
        value = JSON.parse(message);
      } catch {
        value = undefined;
      }
      try {
        this.onmessage(value);
      } catch (error) {
        console.error(error);
      }
    }
  }

  toJSON() {
    return CHANNEL_PREFIX + this.id;
  }
}
