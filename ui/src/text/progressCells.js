// The progress panel's three cells right of the file name, from the progress it shows; each has
// a dash form while there is no figure.
import { formatAmount, formatDuration } from './format.js';

export function progressCells({ speedMBs, doneMB, totalMB, secondsLeft }) {
  return {
    speed: speedMBs !== 0 ? `${speedMBs.toFixed(1)} MB/s` : '\u2014 MB/s',
    amount: totalMB !== 0 ? `${formatAmount(doneMB)} / ${formatAmount(totalMB)}` : '\u2014 / \u2014 MB',
    time: totalMB !== 0 && secondsLeft !== 0 ? `${formatDuration(secondsLeft)} left` : '\u2014 left',
  };
}
