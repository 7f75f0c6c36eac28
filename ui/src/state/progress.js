// What the progress panel shows, mapped from the launcher's progress messages.
import { MIB, formatCount } from '../text/format.js';

export const idleProgress = Object.freeze({
  percent: 0,
  file: 'Checking files\u2026',
  speedMBs: 0,
  doneMB: 0,
  totalMB: 0,
  secondsLeft: 0,
});

function pct(done, total) {
  if (total === 0) return 0;
  return Math.min(100, Math.floor((done / total) * 100));
}

export function toDisplayProgress(message) {
  const { stage, doneBytes, totalBytes, doneFiles, totalFiles } = message;
  if (stage === 'checking') {
    return {
      ...idleProgress,
      percent: pct(doneBytes, totalBytes),
      file:
        totalFiles !== 0
          ? `Checking files\u2026 ${formatCount(doneFiles)} / ${formatCount(totalFiles)}`
          : 'Checking for updates\u2026',
    };
  }
  if (stage === 'installing') {
    return {
      ...idleProgress,
      percent: 100,
      file: `Installing files\u2026 ${formatCount(doneFiles)} / ${formatCount(totalFiles)}`,
    };
  }
  const speed = message.bytesPerSec ?? 0;
  return {
    percent: pct(doneBytes, totalBytes),
    file: message.file || 'Downloading\u2026',
    speedMBs: speed / MIB,
    doneMB: doneBytes / MIB,
    totalMB: totalBytes / MIB,
    secondsLeft: speed > 0 ? (totalBytes - doneBytes) / speed : 0,
  };
}

// The launcher's own update names its one file in the messages; its install step shows that name.
export function toLauncherProgress(message) {
  if (message.stage === 'installing') {
    return { ...idleProgress, percent: 100, file: `Installing ${message.file}\u2026` };
  }
  return toDisplayProgress(message);
}
