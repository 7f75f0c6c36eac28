// The Auto-start choice in the page's local storage; storage that cannot be read counts as off,
// and one that cannot be written keeps the choice for this page load only.
const KEY = 'autoStart';

export function readAutoStart() {
  try {
    return window.localStorage.getItem(KEY) === '1';
  } catch {
    return false;
  }
}

export function writeAutoStart(on) {
  try {
    window.localStorage.setItem(KEY, on ? '1' : '0');
  } catch {
    // Not stored: the checkbox still holds the choice until the page goes.
  }
}
