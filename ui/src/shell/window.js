// The page-side window interface: operations on the window that shows the page. The program has
// one window, labelled "main"; the shell refuses these calls for any other label.
import { invoke } from './core.js';

const label = 'main';

export function minimizeWindow() {
  return invoke('plugin:window|minimize', { label });
}

export function closeWindow() {
  return invoke('plugin:window|close', { label });
}
