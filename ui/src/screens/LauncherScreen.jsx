// The launcher's one screen: its layout, drawn from the state of state/screen.js, and its effects:
// the start-up sequence, the folder check, the game update runs, the launcher's own update offer,
// the launch of the game and the toast's timer. Every change of what the screen shows goes
// through that state's reducer.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import {
  beginGameUpdate,
  closeWindow,
  getClientSize,
  getFolderReport,
  getLauncherUpdate,
  getPatchNotes,
  installLauncherUpdate,
  minimizeWindow,
  openGameFolder,
  pickGameFolder,
  requestLaunch,
} from '../api.js';
import { AutoStart } from '../components/AutoStart.jsx';
import { ErrorBlock } from '../components/ErrorBlock.jsx';
import { LauncherUpdateDialog } from '../components/LauncherUpdateDialog.jsx';
import { PanelBoundary } from '../components/PanelBoundary.jsx';
import { PatchNotesPanel } from '../components/PatchNotesPanel.jsx';
import { PlayButton } from '../components/PlayButton.jsx';
import { ProgressPanel } from '../components/ProgressPanel.jsx';
import { SettingsDialog } from '../components/SettingsDialog.jsx';
import { SetupPanel } from '../components/SetupPanel.jsx';
import { TitleBar } from '../components/TitleBar.jsx';
import { VersionLine } from '../components/VersionLine.jsx';
import { drawStarDust, lendStarDust } from '../effects/starDust.js';
import { readAutoStart, writeAutoStart } from '../state/autoStart.js';
import { canChangeFolder, folderIsReady, initialScreen, isNewestRun, screenReducer } from '../state/screen.js';
import { createStore } from '../state/store.js';
import { noteLine } from '../text/noteLine.js';
import { chainRun } from './runChain.js';

const TOAST_MS = 4000;

// The screen's operations on the launcher, over the screen's store. Made once per screen; the
// run order's two handles live here, beside the calls they order: `cancelCurrent`, the cancel
// operation of the last run that called start_update (never cleared, so every later run cancels
// first, whether or not that run is still going), and `lastRun`, the newest run's promise, for
// which the next run waits.
function screenEffects({ dispatch, getState }) {
  let cancelCurrent = null;
  let lastRun = Promise.resolve();
  // The toast timers still to fire, cleared when the screen goes.
  const toastTimers = new Set();

  const showToast = (text) => {
    dispatch({ type: 'toast-shown', text });
    const timer = setTimeout(() => {
      toastTimers.delete(timer);
      dispatch({ type: 'toast-ended', text });
    }, TOAST_MS);
    toastTimers.add(timer);
  };
  const showError = (error) => showToast(String(error));

  const playGame = () => {
    requestLaunch().then(showToast, showError);
  };

  const startRun = (switches = {}) => {
    const cancelled = cancelCurrent ? cancelCurrent() : null;
    dispatch({ type: 'run-started', switches });
    const run = getState().run;
    const isNewest = () => isNewestRun(getState(), run);
    const chain = chainRun(lastRun, cancelled, isNewest, () => {
      const update = beginGameUpdate(switches.repair === true, (message) =>
        dispatch({ type: 'run-progress', run, message }),
      );
      cancelCurrent = update.cancel;
      return update.promise;
    });
    lastRun = chain;
    chain.then(
      (version) => {
        if (!isNewest()) return;
        dispatch({ type: 'run-succeeded', run, version });
        // Auto-start as it is now, so a change made during the run counts.
        if (switches.manual !== true && getState().autoStart) playGame();
      },
      (error) => dispatch({ type: 'run-failed', run, error }),
    );
  };

  const checkFolder = () => {
    getFolderReport().then((report) => {
      dispatch({ type: 'folder-checked', report });
      if (folderIsReady(report)) {
        startRun();
        return;
      }
      getClientSize().then(
        (size) => dispatch({ type: 'client-size', size }),
        () => {},
      );
    }, showError);
  };

  const answerLauncherOffer = (accept) => {
    const offer = getState().launcherOffer;
    dispatch({ type: 'offer-answered', accept });
    if (!accept || !offer) {
      checkFolder();
      return;
    }
    installLauncherUpdate((message) => dispatch({ type: 'launcher-progress', message }))
      .catch(showError)
      .finally(checkFolder);
  };

  const changeFolder = () => {
    const { report } = getState();
    if (!report) return;
    pickGameFolder(report.dir).then((chosen) => {
      if (chosen) dispatch({ type: 'folder-chosen', report: chosen });
    }, showError);
  };

  const setAutoStart = (on) => {
    dispatch({ type: 'auto-start-set', on });
    writeAutoStart(on);
  };

  const openFolder = () => {
    openGameFolder().catch(showError);
  };

  // Once per page load.
  const start = () => {
    getLauncherUpdate().then(
      (offer) => {
        if (offer) dispatch({ type: 'launcher-offer', offer });
        else checkFolder();
      },
      () => checkFolder(),
    );
    getPatchNotes().then(
      (notes) => dispatch({ type: 'patch-notes', notes }),
      (error) => console.warn('patch notes:', error),
    );
  };

  const stop = () => {
    if (cancelCurrent) cancelCurrent();
    for (const timer of toastTimers) clearTimeout(timer);
  };

  return { start, stop, startRun, playGame, answerLauncherOffer, changeFolder, setAutoStart, openFolder };
}

export function LauncherScreen() {
  const [store] = useState(() => createStore(screenReducer, initialScreen(readAutoStart())));
  const [effects] = useState(() => screenEffects(store));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const fx = useRef(null);
  const { dispatch } = store;

  useEffect(() => {
    effects.start();
    return effects.stop;
  }, [effects]);

  // The star dust comes just after the first frame: drawn before it, with the picture lent to
  // the blurred copies (a PNG of the whole stage, then their repaint), it held the first frame
  // back by about a tenth of a second (bench/README.md).
  useEffect(() => {
    let starTimer = null;
    const starFrame = requestAnimationFrame(() => {
      starTimer = setTimeout(() => {
        drawStarDust(fx.current);
        lendStarDust(fx.current);
      }, 0);
    });
    return () => {
      cancelAnimationFrame(starFrame);
      clearTimeout(starTimer);
    };
  }, []);

  const { phase, report, settingsOpen, launcherOffer } = state;
  const note = noteLine(report, state.clientSize);

  let panel = null;
  if (phase === 'setup') panel = <SetupPanel report={report} note={note} onChange={effects.changeFolder} />;
  else if (phase === 'updating' || phase === 'launcher') {
    panel = <ProgressPanel title={state.barTitle} progress={state.progress} />;
  } else if (phase === 'ready') panel = <VersionLine clientVersion={state.clientVersion} />;
  else if (phase === 'error') {
    panel = (
      <ErrorBlock
        errorText={state.errorText}
        onRetry={() => effects.startRun()}
        onRepair={() => effects.startRun({ repair: true })}
      />
    );
  }

  const mainButton =
    phase === 'setup' ? (
      <PlayButton
        label={report && report.hasGame ? 'CONTINUE' : 'INSTALL'}
        enabled={report != null && !note.problemText}
        onClick={() => effects.startRun({ install: true })}
      />
    ) : (
      <PlayButton label="PLAY" enabled={phase === 'ready'} onClick={effects.playGame} />
    );

  // The dialogs below show exactly when one of these holds; the stage under their scrim is blurred.
  const dialogShows = settingsOpen || launcherOffer != null;

  return (
    <div className={dialogShows ? 'win dimmed' : 'win'}>
      <div className="art" />
      <div className="shade" />
      <canvas id="fx" ref={fx} />
      <div className="ground-blur" />
      <TitleBar
        onSettings={() => dispatch({ type: 'settings-toggled' })}
        onMinimize={() => minimizeWindow()}
        onClose={() => closeWindow()}
      />
      <div className="hero">
        <div className="eb sh">Quorin Online</div>
        <h1>NIMBRA</h1>
      </div>
      {state.patchNotes.length > 0 && (
        <PanelBoundary resetKey={state.patchNotes}>
          <PatchNotesPanel notes={state.patchNotes} />
        </PanelBoundary>
      )}
      <div className="bar">
        <PanelBoundary resetKey={phase}>{panel}</PanelBoundary>
        <div className="playcol">
          {mainButton}
          <AutoStart on={state.autoStart} onToggle={effects.setAutoStart} />
        </div>
      </div>
      {state.toast != null && (
        <div className="toast">
          <span title={state.toast}>{state.toast}</span>
        </div>
      )}
      {launcherOffer && !settingsOpen && (
        <PanelBoundary>
          <LauncherUpdateDialog offer={launcherOffer} onAnswer={effects.answerLauncherOffer} />
        </PanelBoundary>
      )}
      {settingsOpen && (
        <PanelBoundary>
          <SettingsDialog
            phase={phase}
            report={report}
            canChange={canChangeFolder(phase)}
            clientVersion={state.clientVersion}
            onClose={() => dispatch({ type: 'settings-closed' })}
            onChange={effects.changeFolder}
            onOpen={effects.openFolder}
            onRepair={() => effects.startRun({ repair: true, manual: true })}
            onCheck={() => effects.startRun({ manual: true })}
          />
        </PanelBoundary>
      )}
    </div>
  );
}
