// The page-side folder picker. The options are frozen before they are handed over, so a caller
// cannot change them while the picker is open. Resolves with the chosen path, or null when the
// player cancels.
import { invoke } from './core.js';

export function open(options = {}) {
  Object.freeze(options);
  return invoke('plugin:dialog|open', { options });
}
