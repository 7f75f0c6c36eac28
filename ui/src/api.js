// The page's calls of the program, one small function per operation. Each loads the shell's
// page-side interface on first use, so those modules are separate files fetched only when needed.
const core = () => import('./shell/core.js');
const windowApi = () => import('./shell/window.js');
const dialog = () => import('./shell/dialog.js');

export async function getFolderReport() {
  return (await core()).invoke('game_folder');
}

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
  return (await core()).invoke('set_game_folder', { picked });
}

export async function minimizeWindow() {
  return (await windowApi()).minimizeWindow();
}

export async function closeWindow() {
  return (await windowApi()).closeWindow();
}
