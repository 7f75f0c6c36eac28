// The launcher screen's state and every change it goes through. The screen's effects report what
// happened (an answer, a progress message, a click, a timer) as an action, and the screen draws
// the state that `screenReducer` makes of it. Nothing here calls the launcher, reads the clock or
// keeps anything outside the state it is given.
import { UNREADABLE_ANSWER } from '../answers.js';
import { formatVersion } from '../text/format.js';
import { idleProgress, toDisplayProgress, toLauncherProgress } from './progress.js';

// `autoStart`: the Auto-start choice kept from an earlier page load.
export function initialScreen(autoStart) {
  return {
    // "starting", "setup", "updating", "launcher", "ready" or "error".
    phase: 'starting',
    barTitle: 'UPDATING',
    progress: idleProgress,
    clientVersion: '',
    errorText: '',
    settingsOpen: false,
    report: null,
    clientSize: null,
    toast: null,
    patchNotes: [],
    launcherOffer: null,
    autoStart,
    // The number of update runs started so far. Only the newest run, the one of this number,
    // changes what the screen shows; answers and messages of an overtaken run are dropped.
    run: 0,
  };
}

export const isNewestRun = (state, run) => state.run === run;

// A folder that holds the game and has no problem is updated at once; any other is set up first.
export const folderIsReady = (report) => report.hasGame === true && !report.problem;

// The phases in which the player may choose another game folder: the set-up, and the error of a
// failed run. A run reaches "error" only as the newest one, after every run before it has settled
// (screens/runChain.js), so no update is open on the folder then; RETRY runs on the chosen one.
export const canChangeFolder = (phase) => phase === 'setup' || phase === 'error';

// The title over the progress track for a run's switches.
export function runTitle({ repair = false, install = false } = {}) {
  if (repair) return 'REPAIRING';
  if (install) return 'INSTALLING';
  return 'UPDATING';
}

// A progress message mapped by `map`; a message that could not be read (null) keeps the figures
// shown and says so in the file line, until the next one that can be read.
const progressAfter = (progress, message, map) => (message ? map(message) : { ...progress, file: UNREADABLE_ANSWER });

export function screenReducer(state, action) {
  switch (action.type) {
    case 'patch-notes':
      return { ...state, patchNotes: action.notes };

    // The launcher's own update: offered at start-up, then answered once.
    case 'launcher-offer':
      return { ...state, launcherOffer: action.offer };
    case 'offer-answered': {
      const offer = state.launcherOffer;
      if (!action.accept || !offer) return { ...state, launcherOffer: null };
      return {
        ...state,
        launcherOffer: null,
        phase: 'launcher',
        barTitle: 'UPDATING LAUNCHER',
        progress: { ...idleProgress, file: `Downloading NIMBRA Launcher ${formatVersion(offer.version)}\u2026` },
      };
    }
    // Only while the launcher's update is the one shown: a message that comes after it failed
    // and the folder check moved the screen on (to a game run, or the set-up) is dropped.
    case 'launcher-progress':
      if (state.phase !== 'launcher') return state;
      return { ...state, progress: progressAfter(state.progress, action.message, toLauncherProgress) };

    // The game folder: the folder check's report, and one the player chose.
    case 'folder-checked':
      return folderIsReady(action.report) ? { ...state, report: action.report } : { ...state, report: action.report, phase: 'setup' };
    case 'folder-chosen':
      return { ...state, report: action.report };
    case 'client-size':
      return { ...state, clientSize: action.size };

    // Update runs. `run` names the run an answer or a message belongs to.
    case 'run-started':
      return {
        ...state,
        run: state.run + 1,
        settingsOpen: false,
        phase: 'updating',
        barTitle: runTitle(action.switches),
        progress: idleProgress,
      };
    case 'run-progress':
      if (!isNewestRun(state, action.run)) return state;
      return { ...state, progress: progressAfter(state.progress, action.message, toDisplayProgress) };
    case 'run-succeeded':
      if (!isNewestRun(state, action.run)) return state;
      return { ...state, clientVersion: action.version, phase: 'ready' };
    case 'run-failed':
      if (!isNewestRun(state, action.run)) return state;
      return { ...state, errorText: String(action.error), phase: 'error' };

    // A newer toast replaces the one shown at once; a toast's end takes away only that same text.
    case 'toast-shown':
      return { ...state, toast: action.text };
    case 'toast-ended':
      return state.toast === action.text ? { ...state, toast: null } : state;

    case 'settings-toggled':
      return { ...state, settingsOpen: !state.settingsOpen };
    case 'settings-closed':
      return state.settingsOpen ? { ...state, settingsOpen: false } : state;
    case 'auto-start-set':
      return { ...state, autoStart: action.on };

    default:
      throw new Error(`unknown screen action: ${action.type}`);
  }
}
