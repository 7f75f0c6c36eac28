// The main hexagonal button. Its glow and its particle fill are canvases that exist only while the
// button is enabled: each enabling makes new ones, draws the glow once and starts a new fill; a
// new label alone keeps them.
import { useEffect, useRef } from 'react';
import { startPlayFill } from '../effects/playFill.js';
import { drawPlayGlow } from '../effects/playGlow.js';

export function PlayButton({ label = 'PLAY', enabled, onClick }) {
  const canvas = useRef(null);
  const glow = useRef(null);

  useEffect(() => {
    if (!enabled || !canvas.current) return undefined;
    // The glow is decoration: a canvas that cannot draw it leaves the button without it, and the
    // fill and the page go on.
    try {
      drawPlayGlow(glow.current);
    } catch (error) {
      console.warn('glow:', error);
    }
    return startPlayFill(canvas.current);
  }, [enabled]);

  return (
    <div className={enabled ? 'play' : 'play dis'}>
      <button type="button" className="nimbra-btn" disabled={!enabled} aria-label={label} onClick={onClick}>
        {enabled && <canvas className="glow" ref={glow} />}
        <span className="shape rim" />
        <span className="shape fill">{enabled && <canvas ref={canvas} />}</span>
        <span className="blbl">{label}</span>
      </button>
    </div>
  );
}
