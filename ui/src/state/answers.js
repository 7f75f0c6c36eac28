// What the page keeps of the launcher's answers that it draws as they came: only values of the
// shape the screen can draw, so a malformed answer is left out rather than stopping the render.

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';
const isTextList = (value) => Array.isArray(value) && value.every(isText);

const isSection = (section) => isRecord(section) && isText(section.name) && isTextList(section.items);

const isNote = (note) =>
  isRecord(note) &&
  isText(note.id) &&
  isText(note.created) &&
  isText(note.title) &&
  isText(note.intro) &&
  Array.isArray(note.sections) &&
  note.sections.every(isSection);

// The notes of a `patch_notes` answer that are whole, in their order; a note with any part of the
// wrong kind is left out entirely, and an answer that is no list gives none.
export function patchNotesOf(answer) {
  return Array.isArray(answer) ? answer.filter(isNote) : [];
}

// A `check_launcher_update` answer as an offer, or null when it is none: no object, or one whose
// versions are not texts or whose notes are neither a text nor absent. An offer that could not be
// drawn would hold the page on a dialog that never shows.
export function launcherOfferOf(answer) {
  if (!isRecord(answer) || !isText(answer.version) || !isText(answer.currentVersion)) return null;
  return answer.notes == null || isText(answer.notes) ? answer : null;
}
