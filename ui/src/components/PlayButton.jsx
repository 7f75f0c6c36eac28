// The main hexagonal button. Its particle fill runs on a canvas that exists only while the button
// is enabled: each enabling makes a new canvas and starts a new fill; a new label alone keeps it.
import { useEffect, useRef } from 'react';
import { startPlayFill } from '../effects/playFill.js';

export function PlayButton({ label = 'PLAY', enabled, onClick }) {
  const canvas = useRef(null);

  useEffect(() => {
    if (!enabled || !canvas.current) return undefined;
    return startPlayFill(canvas.current);
  }, [enabled]);

  return (
    <div className={enabled ? 'play' : 'play dis'}>
      <button type="button" className="nimbra-btn" disabled={!enabled} aria-label={label} onClick={onClick}>
        <span className="glow">
          <span className="shape rim" />
        </span>
        <span className="shape fill">{enabled && <canvas ref={canvas} />}</span>
        <span className="blbl">{label}</span>
      </button>
    </div>
  );
}
