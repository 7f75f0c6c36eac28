// The offer of a new launcher; it can only be answered, so its backdrop does nothing.
import { formatVersion } from '../text/format.js';

export function LauncherUpdateDialog({ offer, onAnswer }) {
  // The versions are the release description's texts, of any length: the line is cut to a few
  // rows and whole in its tooltip.
  const available = `NIMBRA Launcher ${formatVersion(offer.version)} is available. You have ${formatVersion(offer.currentVersion)}.`;
  return (
    <>
      <div className="scrim" />
      <div className="modal ask fadein">
        <div className="mh">
          <h3>Launcher update</h3>
        </div>
        <p title={available}>{available}</p>
        {offer.notes && <p className="mn">{offer.notes}</p>}
        <p>Update now? The launcher restarts after the update. Your game files stay.</p>
        <div className="ma">
          <div className="ghost" onClick={() => onAnswer(false)}>
            Later
          </div>
          <div className="sec" onClick={() => onAnswer(true)}>
            <span className="s1" />
            <span className="s2" />
            <span>UPDATE</span>
          </div>
        </div>
      </div>
    </>
  );
}
