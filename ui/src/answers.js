// What the page takes from the launcher: each command's answer and each progress message is
// checked here, once, against the shape the screen draws, so no screen or component meets a value
// of the wrong kind. An answer that does not fit is refused with the same text as a reply that is
// not JSON at all, and the screen treats it as that command's failure.

export const UNREADABLE_ANSWER = 'The launcher shell gave an answer that cannot be read.';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';
const isTextOrNull = (value) => value === null || isText(value);
const isTextList = (value) => Array.isArray(value) && value.every(isText);
// Byte and file counts: JSON numbers that are whole and not negative.
const isCount = (value) => Number.isInteger(value) && value >= 0;
const isCountOrNull = (value) => value === null || isCount(value);

function refuse() {
  throw UNREADABLE_ANSWER;
}

// `game_folder` and `set_game_folder`: a folder report with every key of its kind.
export function readFolderReport(answer) {
  if (
    isRecord(answer) &&
    isText(answer.dir) &&
    typeof answer.hasGame === 'boolean' &&
    isCountOrNull(answer.freeBytes) &&
    isTextOrNull(answer.problem) &&
    isTextOrNull(answer.warning)
  ) {
    return answer;
  }
  return refuse();
}

// `client_size`: the full client's bytes.
export function readClientSize(answer) {
  return isCount(answer) ? answer : refuse();
}

// `start_update`: the patch list's version text.
export function readVersion(answer) {
  return isText(answer) ? answer : refuse();
}

// `check_launcher_update`: an offer, or null for none. Notes may be absent.
export function readLauncherOffer(answer) {
  if (answer === null) return null;
  if (isRecord(answer) && isText(answer.version) && isText(answer.currentVersion) && (answer.notes == null || isText(answer.notes))) {
    return answer;
  }
  return refuse();
}

const isSection = (section) => isRecord(section) && isText(section.name) && isTextList(section.items);

const isNote = (note) =>
  isRecord(note) &&
  isText(note.id) &&
  isText(note.created) &&
  isText(note.title) &&
  isText(note.intro) &&
  Array.isArray(note.sections) &&
  note.sections.every(isSection);

// `patch_notes`: the notes that are whole, in their order. A note with any part of the wrong kind
// is left out on its own, so one bad note does not hide the others; an answer that is no list
// is refused.
export function readPatchNotes(answer) {
  return Array.isArray(answer) ? answer.filter(isNote) : refuse();
}

const STAGES = new Set(['checking', 'downloading', 'installing']);

// One progress message, or null when it cannot be read: the run goes on, so a bad message is
// reported to the screen rather than ending anything.
export function readProgress(message) {
  if (
    isRecord(message) &&
    STAGES.has(message.stage) &&
    isCount(message.doneBytes) &&
    isCount(message.totalBytes) &&
    isCount(message.doneFiles) &&
    isCount(message.totalFiles) &&
    isText(message.file) &&
    (message.bytesPerSec === null || (Number.isFinite(message.bytesPerSec) && message.bytesPerSec >= 0))
  ) {
    return message;
  }
  return null;
}
