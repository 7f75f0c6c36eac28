// A progress message as the runner sends it on a run's channel: the fields the test gives over
// the ones of a download that has not begun.
export function progressMessage(fields) {
  return {
    stage: 'downloading',
    doneBytes: 0,
    totalBytes: 0,
    doneFiles: 0,
    totalFiles: 0,
    file: '',
    bytesPerSec: null,
    ...fields,
  };
}
