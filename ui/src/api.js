// The page's calls of the program, one small function per operation. Each loads the shell's
// page-side interface on first use, so those modules are separate files fetched only when needed.
// Each module is asked for once and its one promise kept: calls made one after another then reach
// the launcher in that order (two separate imports of one module may resolve in either order).
// Every answer the screen uses, and every progress message, passes its reader in answers.js here:
// past this file the screen meets only values of the kinds it draws.
import {
  readClientSize,
  readFolderReport,
  readLauncherOffer,
  readPatchNotes,
  readProgress,
  readVersion,
} from './answers.js';

const once = (load) => {
  let loaded = null;
  return () => (loaded ??= load());
};
const core = once(() => import('./shell/core.js'));
const windowApi = once(() => import('./shell/window.js'));
const dialog = once(() => import('./shell/dialog.js'));

async function call(cmd, args) {
  return (await core()).invoke(cmd, args);
}

// A channel whose handler gets each message once read: the message, or null for one that cannot
// be read.
const progressChannel = (Channel, onMessage) => new Channel((message) => onMessage(readProgress(message)));

export const getFolderReport = () => call('game_folder').then(readFolderReport);
export const getClientSize = () => call('client_size').then(readClientSize);
export const getPatchNotes = () => call('patch_notes').then(readPatchNotes);
export const openGameFolder = () => call('open_game_folder');
export const getLauncherUpdate = () => call('check_launcher_update').then(readLauncherOffer);

// Opens the folder picker in `dir`; a chosen folder goes on to `set_game_folder` and its report
// is the answer. A cancelled picker answers null and calls nothing.
export async function pickGameFolder(dir) {
  const picked = await (await dialog()).open({
    directory: true,
    multiple: false,
    defaultPath: dir,
    title: 'Choose where to install NIMBRA',
  });
  if (typeof picked !== 'string') return null;
  return readFolderReport(await call('set_game_folder', { picked }));
}

export async function requestLaunch() {
  await call('launch_game');
  return 'Starting NIMBRA\u2026';
}

// Answers only when the install fails: on success the launcher restarts instead. `onMessage`
// gets each progress message as progressChannel hands it on.
export async function installLauncherUpdate(onMessage) {
  const { Channel, invoke } = await core();
  return invoke('install_launcher_update', { onProgress: progressChannel(Channel, onMessage) });
}

// `promise` calls `start_update` at once and answers its version text; `cancel` raises the cancel
// flag of the launcher's current run and answers once the launcher has done so. `onMessage` gets
// each progress message as progressChannel hands it on.
export function beginGameUpdate(repair, onMessage) {
  const promise = core()
    .then(({ Channel, invoke }) => invoke('start_update', { repair, onProgress: progressChannel(Channel, onMessage) }))
    .then(readVersion);
  const cancel = async () => {
    await call('cancel_update');
  };
  return { promise, cancel };
}

export async function minimizeWindow() {
  return (await windowApi()).minimizeWindow();
}

export async function closeWindow() {
  return (await windowApi()).closeWindow();
}
