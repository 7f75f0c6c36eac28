// The star dust of the stage's fx layer: faint violet glows drawn once, additively, one backing
// pixel per stage pixel; the stage's scale stretches them with everything else.

const AREA_PER_STAR = 38000;

export function drawStarDust(canvas, random = Math.random) {
  // Layout size, not the scaled box: the canvas is drawn at the stage's design size.
  const w = canvas.offsetWidth;
  const h = canvas.offsetHeight;
  canvas.width = w;
  canvas.height = h;
  // Asked for as a canvas that is read back, it is kept in memory, not on the GPU: the page is
  // painted in software (shell.cpp), and each repaint of a PLAY fill frame paints the part of it
  // under the fill, which from a GPU canvas would be read back first.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.globalCompositeOperation = 'lighter';

  const stars = Math.round((w * h) / AREA_PER_STAR);
  for (let i = 0; i < stars; i++) {
    const x = w * random();
    const y = h * random();
    const u = 0.6 + 1.5 * random();
    const s = 0.15 + 0.3 * random();
    const glow = ctx.createRadialGradient(x, y, 0, x, y, 5 * u);
    glow.addColorStop(0, `rgba(205,185,255,${s})`);
    glow.addColorStop(0.3, `rgba(167,139,250,${0.45 * s})`);
    glow.addColorStop(1, 'rgba(139,92,246,0)');
    ctx.fillStyle = glow;
    ctx.beginPath();
    ctx.arc(x, y, 5 * u, 0, 7);
    ctx.fill();
  }
}

// Lends the star dust, once drawn, to the blurred copies of the stage's ground behind the
// patch-notes panel and the bar (styles.css) as the custom property --stars on `root`, so that
// their blur shows the same stars as the fx layer. A canvas that cannot be read leaves the copies
// without stars; nothing else depends on it.
export function lendStarDust(canvas, root = globalThis.document?.documentElement) {
  try {
    root?.style.setProperty('--stars', `url(${canvas.toDataURL()})`);
  } catch (error) {
    console.warn('star dust:', error);
  }
}
