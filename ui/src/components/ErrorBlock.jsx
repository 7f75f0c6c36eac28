// A failed run: its error, and the two ways to try again. Three siblings inside the bar.
import { AlertIcon, RetryIcon, ShieldIcon } from './Icon.jsx';

export function ErrorBlock({ errorText, onRetry, onRepair }) {
  return (
    <>
      <div className="info fadein">
        <div className="em" title={errorText || undefined}>
          <AlertIcon size={15} />
          <span className="et">{errorText || 'Update failed.'}</span>
        </div>
        <div className="ehint">Check your connection, then retry. Repair checks all files.</div>
      </div>
      <div className="sec" onClick={onRetry}>
        <span className="s1" />
        <span className="s2" />
        <span>
          <RetryIcon size={12} />
          RETRY
        </span>
      </div>
      <div className="ghost" onClick={onRepair}>
        <ShieldIcon size={12} />
        Repair files
      </div>
    </>
  );
}
