// The glow round the main button: the four drop shadows of its hexagonal rim, each cast by the
// rim and the shadows before it, drawn once into a canvas that reaches GLOW_MARGIN px beyond the
// button on every side. Drawn as a filter, the same shadows were computed again with every frame
// of the fill inside them; drawn once, a frame repaints only the fill's pixels over a still
// picture.

// WebKit blurs a drop-shadow with its blur length as the standard deviation (the filter's SVG
// definition); a canvas shadow's standard deviation is half its blur. Outside the button the
// shadows fade to nothing within three standard deviations of all four together (about 112 px).
export const GLOW_MARGIN = 128;

// [blur radius in px, colour], innermost first.
export const GLOW_SHADOWS = [
  [2, 'rgba(255, 255, 255, 0.85)'],
  [10, 'rgba(167, 139, 250, 0.75)'],
  [20, 'rgba(139, 92, 246, 0.5)'],
  [30, 'rgba(56, 189, 248, 0.3)'],
];

const SCALE = 2; // backing pixels per CSS pixel, as the fill's canvas
const SLANT = 26; // px from each end to the hexagon's top and bottom corners

// The rim: the button's hexagon filled with its left-to-right gradient, as `.rim` draws it.
function drawRim(ctx, x, y, w, h) {
  const across = ctx.createLinearGradient(x, 0, x + w, 0);
  across.addColorStop(0, '#e9ddff');
  across.addColorStop(0.5, '#f4f1ff');
  across.addColorStop(1, '#c9f3ff');
  ctx.fillStyle = across;
  ctx.beginPath();
  ctx.moveTo(x + SLANT, y);
  ctx.lineTo(x + w - SLANT, y);
  ctx.lineTo(x + w, y + h / 2);
  ctx.lineTo(x + w - SLANT, y + h);
  ctx.lineTo(x + SLANT, y + h);
  ctx.lineTo(x, y + h / 2);
  ctx.closePath();
  ctx.fill();
}

// Draws the rim and its glow into `canvas`, whose layout box is the button grown by GLOW_MARGIN
// on every side. `makeCanvas` gives the scratch canvases (tests pass their own).
export function drawPlayGlow(canvas, makeCanvas = () => document.createElement('canvas')) {
  const w = canvas.offsetWidth;
  const h = canvas.offsetHeight;
  if (w < 1 || h < 1) return; // not laid out: nothing to draw, and no canvas of no size to draw from
  const size = (c) => {
    c.width = Math.trunc(SCALE * w);
    c.height = Math.trunc(SCALE * h);
    // In memory, not on the GPU: the page is painted in software (shell.cpp), and each frame
    // of the fill repaints the glow under it.
    return c.getContext('2d', { willReadFrequently: true });
  };

  let picture = makeCanvas();
  const rim = size(picture);
  rim.scale(SCALE, SCALE);
  drawRim(rim, GLOW_MARGIN, GLOW_MARGIN, w - 2 * GLOW_MARGIN, h - 2 * GLOW_MARGIN);

  // Each shadow is cast by everything drawn so far, which is then drawn over it. Shadow blur is
  // given in backing pixels: the context's scale does not apply to it.
  GLOW_SHADOWS.forEach(([blur, colour], i) => {
    const last = i === GLOW_SHADOWS.length - 1;
    const next = last ? canvas : makeCanvas();
    const ctx = size(next);
    ctx.shadowColor = colour;
    ctx.shadowBlur = SCALE * 2 * blur;
    ctx.drawImage(picture, 0, 0);
    picture = next;
  });
}
