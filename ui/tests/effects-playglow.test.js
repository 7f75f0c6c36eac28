// The glow round the main button: drawn once, each shadow cast by what is drawn before it.
import { describe, expect, it } from 'vitest';
import { GLOW_MARGIN, GLOW_SHADOWS, drawPlayGlow } from '../src/effects/playGlow.js';

// A canvas whose context records the shadow in force at each drawImage, and the canvases made.
function glowCanvases(layoutWidth, layoutHeight) {
  const made = [];
  const make = (name) => {
    const canvas = { name, width: 300, height: 150, offsetWidth: layoutWidth, offsetHeight: layoutHeight, draws: [] };
    const ctx = {
      shadowColor: 'transparent',
      shadowBlur: 0,
      scale: () => {},
      createLinearGradient: () => ({ addColorStop: () => {} }),
      beginPath: () => {},
      moveTo: () => {},
      lineTo: () => {},
      closePath: () => {},
      fill: () => canvas.draws.push('rim'),
      drawImage(source) {
        canvas.draws.push({ from: source.name, shadow: [this.shadowBlur, this.shadowColor] });
      },
    };
    canvas.getContext = (kind, options) => (canvas.options = options, kind === '2d' ? ctx : null);
    made.push(canvas);
    return canvas;
  };
  const shown = make('shown');
  let n = 0;
  return { shown, made, makeCanvas: () => make(`scratch${++n}`) };
}

describe('drawPlayGlow', () => {
  it('casts the four shadows in order, each from the picture before it, the last into the shown canvas', () => {
    const { shown, made, makeCanvas } = glowCanvases(240 + 2 * GLOW_MARGIN, 52 + 2 * GLOW_MARGIN);
    drawPlayGlow(shown, makeCanvas);
    const chain = [...made.filter((c) => c !== shown && c.draws.length), shown];
    expect(chain.map((c) => c.name)).toEqual(['scratch1', 'scratch2', 'scratch3', 'scratch4', 'shown']);
    expect(chain[0].draws).toEqual(['rim']);
    // WebKit's drop-shadow blur is a standard deviation; a canvas shadow's blur is twice one,
    // in backing pixels, two per layout pixel.
    expect(chain.slice(1).map((c) => c.draws[0])).toEqual(
      GLOW_SHADOWS.map(([blur, colour], i) => ({ from: chain[i].name, shadow: [4 * blur, colour] })),
    );
    for (const c of chain) {
      expect([c.width, c.height]).toEqual([2 * (240 + 2 * GLOW_MARGIN), 2 * (52 + 2 * GLOW_MARGIN)]);
      expect(c.options).toEqual({ willReadFrequently: true });
    }
  });

  it.each([
    [0, 0],
    [496, 0],
    [0, 308],
  ])('a canvas laid out at %s x %s draws nothing and throws nothing', (w, h) => {
    const { shown, made, makeCanvas } = glowCanvases(w, h);
    expect(() => drawPlayGlow(shown, makeCanvas)).not.toThrow();
    expect(made.every((c) => c.draws.length === 0)).toBe(true);
  });
});
