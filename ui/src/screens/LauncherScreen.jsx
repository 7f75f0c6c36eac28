// The launcher's one screen: every piece of UI state, the start-up sequence, the folder check,
// the game update runs, the launcher's own update offer and the launch of the game.
import { useEffect, useRef, useState } from 'react';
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
import { UNREADABLE_ANSWER } from '../answers.js';
import { readAutoStart, writeAutoStart } from '../state/autoStart.js';
import { formatVersion } from '../state/format.js';
import { noteLine } from '../state/noteLine.js';
import { idleProgress, toDisplayProgress, toLauncherProgress } from '../state/progress.js';
import { chainRun, runTitle } from '../state/runChain.js';

const TOAST_MS = 4000;

// The progress a message brings: a message that cannot be read (null) keeps the figures shown and
// says so in the file line; the next message that can be read replaces both.
const nextProgress = (map, message) => (shown) => (message ? map(message) : { ...shown, file: UNREADABLE_ANSWER });

export function LauncherScreen() {
  const [phase, setPhase] = useState('starting');
  const [barTitle, setBarTitle] = useState('UPDATING');
  const [progress, setProgress] = useState(idleProgress);
  const [clientVersion, setClientVersion] = useState('');
  const [errorText, setErrorText] = useState('');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [report, setReport] = useState(null);
  const [clientSize, setClientSize] = useState(null);
  const [toast, setToast] = useState(null);
  const [patchNotes, setPatchNotes] = useState([]);
  const [launcherOffer, setLauncherOffer] = useState(null);
  const [autoStart, setAutoStartState] = useState(readAutoStart);

  // Read when a run succeeds, so a change made during the run counts.
  const autoStartRef = useRef(autoStart);
  // The cancel operation of the last run that called start_update; never cleared, so every later
  // run cancels first, whether or not that run is still going.
  const cancelCurrent = useRef(null);
  // Runs started so far; a run is the newest while this equals its number.
  const generation = useRef(0);
  // The newest run's promise: the next run waits for it to settle.
  const lastRun = useRef(Promise.resolve());
  const fx = useRef(null);
  // The toast timers still to fire, cleared when the screen goes.
  const toastTimers = useRef(new Set());

  // The operations below read only references and state setters, so the versions made in any
  // render behave alike; timers and answers may call them long after that render.
  const showToast = (text) => {
    setToast(text);
    const timer = setTimeout(() => {
      toastTimers.current.delete(timer);
      setToast((shown) => (shown === text ? null : shown));
    }, TOAST_MS);
    toastTimers.current.add(timer);
  };

  const playGame = () => {
    requestLaunch().then(showToast, (error) => showToast(String(error)));
  };

  const startRun = (switches = {}) => {
    const repair = switches.repair === true;
    const manual = switches.manual === true;
    const cancelled = cancelCurrent.current ? cancelCurrent.current() : null;
    generation.current += 1;
    const number = generation.current;
    const isNewest = () => generation.current === number;

    setSettingsOpen(false);
    setPhase('updating');
    setBarTitle(runTitle(switches));
    setProgress(idleProgress);

    const run = chainRun(lastRun.current, cancelled, isNewest, () => {
      const update = beginGameUpdate(repair, (message) => {
        if (isNewest()) setProgress(nextProgress(toDisplayProgress, message));
      });
      cancelCurrent.current = update.cancel;
      return update.promise;
    });
    lastRun.current = run;
    run.then(
      (version) => {
        if (!isNewest()) return;
        setClientVersion(version);
        setPhase('ready');
        if (!manual && autoStartRef.current) playGame();
      },
      (error) => {
        if (!isNewest()) return;
        setErrorText(String(error));
        setPhase('error');
      },
    );
  };

  const checkFolder = () => {
    getFolderReport().then(
      (answer) => {
        setReport(answer);
        if (answer.hasGame === true && !answer.problem) {
          startRun();
          return;
        }
        setPhase('setup');
        getClientSize().then(setClientSize, () => {});
      },
      (error) => showToast(String(error)),
    );
  };

  const answerLauncherOffer = (accept) => {
    const offer = launcherOffer;
    setLauncherOffer(null);
    if (!accept || !offer) {
      checkFolder();
      return;
    }
    setPhase('launcher');
    setBarTitle('UPDATING LAUNCHER');
    setProgress({ ...idleProgress, file: `Downloading NIMBRA Launcher ${formatVersion(offer.version)}\u2026` });
    installLauncherUpdate((message) => setProgress(nextProgress(toLauncherProgress, message)))
      .catch((error) => showToast(String(error)))
      .finally(checkFolder);
  };

  const changeFolder = () => {
    if (!report) return;
    pickGameFolder(report.dir).then(
      (answer) => {
        if (answer) setReport(answer);
      },
      (error) => showToast(String(error)),
    );
  };

  const setAutoStart = (on) => {
    autoStartRef.current = on;
    setAutoStartState(on);
    writeAutoStart(on);
  };

  const openFolder = () => {
    openGameFolder().catch((error) => showToast(String(error)));
  };

  useEffect(() => {
    getLauncherUpdate().then(
      (offer) => {
        if (offer) setLauncherOffer(offer);
        else checkFolder();
      },
      () => checkFolder(),
    );
    getPatchNotes().then(
      (notes) => setPatchNotes(notes),
      (error) => console.warn('patch notes:', error),
    );
    // The star dust comes just after the first frame: drawn before it, with the picture lent to
    // the blurred copies (a PNG of the whole stage, then their repaint), it held the first frame
    // back by about a tenth of a second (bench/README.md).
    let starTimer = null;
    const starFrame = requestAnimationFrame(() => {
      starTimer = setTimeout(() => {
        drawStarDust(fx.current);
        lendStarDust(fx.current);
      }, 0);
    });
    const timers = toastTimers.current;
    return () => {
      cancelAnimationFrame(starFrame);
      clearTimeout(starTimer);
      if (cancelCurrent.current) cancelCurrent.current();
      for (const timer of timers) clearTimeout(timer);
    };
    // Once per page load: the operations it calls read only references and setters.
  }, []);

  const note = noteLine(report, clientSize);

  let panel = null;
  if (phase === 'setup') panel = <SetupPanel report={report} note={note} onChange={changeFolder} />;
  else if (phase === 'updating' || phase === 'launcher') panel = <ProgressPanel title={barTitle} progress={progress} />;
  else if (phase === 'ready') panel = <VersionLine clientVersion={clientVersion} />;
  else if (phase === 'error') {
    panel = (
      <ErrorBlock errorText={errorText} onRetry={() => startRun()} onRepair={() => startRun({ repair: true })} />
    );
  }

  const mainButton =
    phase === 'setup' ? (
      <PlayButton
        label={report && report.hasGame ? 'CONTINUE' : 'INSTALL'}
        enabled={report != null && !note.problemText}
        onClick={() => startRun({ install: true })}
      />
    ) : (
      <PlayButton label="PLAY" enabled={phase === 'ready'} onClick={playGame} />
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
        onSettings={() => setSettingsOpen((open) => !open)}
        onMinimize={() => minimizeWindow()}
        onClose={() => closeWindow()}
      />
      <div className="hero">
        <div className="eb sh">Quorin Online</div>
        <h1>NIMBRA</h1>
      </div>
      {patchNotes.length > 0 && (
        <PanelBoundary resetKey={patchNotes}>
          <PatchNotesPanel notes={patchNotes} />
        </PanelBoundary>
      )}
      <div className="bar">
        <PanelBoundary resetKey={phase}>{panel}</PanelBoundary>
        <div className="playcol">
          {mainButton}
          <AutoStart on={autoStart} onToggle={setAutoStart} />
        </div>
      </div>
      {toast != null && (
        <div className="toast">
          <span title={toast}>{toast}</span>
        </div>
      )}
      {launcherOffer && !settingsOpen && (
        <PanelBoundary>
          <LauncherUpdateDialog offer={launcherOffer} onAnswer={answerLauncherOffer} />
        </PanelBoundary>
      )}
      {settingsOpen && (
        <PanelBoundary>
          <SettingsDialog
            phase={phase}
            report={report}
            clientVersion={clientVersion}
            onClose={() => setSettingsOpen(false)}
            onChange={changeFolder}
            onOpen={openFolder}
            onRepair={() => startRun({ repair: true, manual: true })}
            onCheck={() => startRun({ manual: true })}
          />
        </PanelBoundary>
      )}
    </div>
  );
}
