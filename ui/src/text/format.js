// Turning numbers, sizes, times, versions and dates into the page's texts.

const MIB = 1048576;
const GIB = 1073741824;

// Counts of files, in the page locale's number format: digit grouping, no decimals.
const countFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
export const formatCount = (n) => countFormat.format(n);

export function formatGB(bytes) {
  return `${(bytes / GIB).toFixed(1)} GB`;
}

// An amount in MiB: gigabytes with two decimals from 1024 MiB up, else megabytes with one.
export function formatAmount(mib) {
  return mib >= 1024 ? `${(mib / 1024).toFixed(2)} GB` : `${mib.toFixed(1)} MB`;
}

// Under a minute the seconds are rounded up, so a running estimate never shows "0s"; from a
// minute on the remainder is rounded to the nearest second, which can read "1m 60s".
export function formatDuration(seconds) {
  if (seconds >= 60) {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}m ${Math.round(seconds % 60)}s`;
  }
  return `${Math.ceil(seconds)}s`;
}

export function formatVersion(text) {
  if (!text) return '\u2014';
  return /^[0-9]/.test(text) ? `v${text}` : text;
}

const noteDateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

// A note's creation time in the page's locale and time zone; a text that is no valid time is
// shown as it came.
export function formatNoteDate(created) {
  const time = new Date(created);
  return Number.isNaN(time.getTime()) ? created : noteDateFormat.format(time);
}

export function sectionClass(name) {
  return `ns ${String(name).toLowerCase().replace(/[^a-z]/g, '')}`;
}

export { MIB, GIB };
