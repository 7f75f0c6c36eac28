// The set-up panel's note line and whether INSTALL / CONTINUE may run, from the folder report and
// the client's size.
import { formatGB } from './format.js';

// Free space the game needs beyond its own size, so the install never fills the drive.
export const SPACE_MARGIN = 536870912;

export function noteLine(report, clientSize) {
  const spaceShort =
    report != null &&
    report.hasGame === false &&
    clientSize != null &&
    report.freeBytes != null &&
    report.freeBytes < clientSize + SPACE_MARGIN;

  let problemText = '';
  if (report != null && report.problem != null) problemText = report.problem;
  else if (spaceShort) {
    problemText = `Not enough space: the game needs ${formatGB(clientSize)}, this drive has ${formatGB(report.freeBytes)} free.`;
  }

  let noteText;
  if (report == null) noteText = 'Checking the folder\u2026';
  else if (problemText) noteText = problemText;
  else if (report.warning != null) noteText = report.warning;
  else if (report.hasGame) noteText = 'Game files found here: only missing or changed files are downloaded.';
  else {
    const size = clientSize == null ? '\u2026' : formatGB(clientSize);
    const free = report.freeBytes == null ? '' : ` \u00b7 ${formatGB(report.freeBytes)} free`;
    noteText = `Needs ${size}${free} \u00b7 The game installs in this folder.`;
  }

  let noteClass = 'note';
  if (problemText) noteClass = 'note bad';
  else if (report != null && report.warning != null) noteClass = 'note warn';

  return { spaceShort, problemText, noteText, noteClass };
}
