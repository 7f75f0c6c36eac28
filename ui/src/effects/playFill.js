// The particle fill of the main button: a violet-to-teal gradient with 70 drifting, twinkling
// light points, repainted every animation frame until stopped. Randomness and time come from
// the caller's `options` so tests can seed and step them; the page passes none.
import { prefersReducedMotion } from './motion.js';

const PARTICLES = 70;
const MAX_STEP = 0.05; // seconds: a frame after a long pause moves points by at most this much
const WRAP = 4;
const COLOURS = ['214,200,255', '180,240,255']; // kind 0 pale violet, kind 1 pale cyan

function browserClock() {
  return {
    now: () => performance.now(),
    requestFrame: (callback) => requestAnimationFrame(callback),
    cancelFrame: (id) => cancelAnimationFrame(id),
  };
}

export function makeParticle(w, h, random) {
  // Eight draws in this order; a seeded test pins the order.
  const x = random() * w;
  const y = random() * h;
  const r = 0.4 + 1.3 * random();
  const a = 0.25 + 0.4 * random();
  const c = random() < 0.5 ? 0 : 1;
  const vx = 4 + 8 * random();
  const vy = (random() - 0.5) * 2;
  const ph = 6.28 * random();
  return { x, y, r, a, c, vx, vy, ph };
}

// Moves one particle by dt seconds and wraps it round the edges, right edge first, then top,
// then bottom (points only ever move rightwards, so the left edge never wraps).
export function moveParticle(p, dt, w, h) {
  p.x += p.vx * dt;
  p.y += p.vy * dt;
  if (p.x > w + WRAP) p.x = -WRAP;
  if (p.y < -WRAP) p.y = h + WRAP;
  if (p.y > h + WRAP) p.y = -WRAP;
}

export function startPlayFill(canvas, options = {}) {
  const random = options.random ?? Math.random;
  const clock = options.clock ?? browserClock();
  const reduced = options.reducedMotion ?? prefersReducedMotion;

  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const box = canvas.getBoundingClientRect();
  const w = box.width;
  const h = box.height;
  // Twice the measured size whatever the device pixel ratio; drawing stays in CSS pixels.
  canvas.width = Math.trunc(2 * w);
  canvas.height = Math.trunc(2 * h);
  ctx.scale(2, 2);

  const particles = [];
  for (let i = 0; i < PARTICLES; i++) particles.push(makeParticle(w, h, random));

  // The size never changes while the fill runs, so the two gradients are built once.
  const across = ctx.createLinearGradient(0, 0, w, 0);
  across.addColorStop(0, '#4c1d95');
  across.addColorStop(0.35, '#5b3fd6');
  across.addColorStop(0.7, '#1d4ed8');
  across.addColorStop(1, '#0891b2');
  const down = ctx.createLinearGradient(0, 0, 0, h);
  down.addColorStop(0, 'rgba(255,255,255,.08)');
  down.addColorStop(0.5, 'rgba(0,0,0,0)');
  down.addColorStop(1, 'rgba(10,5,40,.35)');

  let previous = clock.now();
  let pending = null;

  const dot = (x, y, radius, colour, alpha) => {
    ctx.fillStyle = `rgba(${colour},${alpha})`;
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, 6.28);
    ctx.fill();
  };

  const frame = (t) => {
    pending = null;
    const dt = Math.min(MAX_STEP, (t - previous) / 1000);
    previous = t;

    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = across;
    ctx.fillRect(0, 0, w, h);
    ctx.fillStyle = down;
    ctx.fillRect(0, 0, w, h);

    ctx.globalCompositeOperation = 'lighter';
    for (const p of particles) {
      moveParticle(p, dt, w, h);
      const alpha = p.a * (0.75 + 0.25 * Math.sin(t / 900 + p.ph));
      const colour = COLOURS[p.c];
      dot(p.x, p.y, p.r, colour, alpha);
      if (p.r > 1.2) dot(p.x, p.y, 3 * p.r, colour, alpha * 0.25);
    }

    // With reduced motion the frame just drawn stays as a still picture.
    if (!reduced()) pending = clock.requestFrame(frame);
  };

  pending = clock.requestFrame(frame);

  return () => {
    if (pending !== null) clock.cancelFrame(pending);
    pending = null;
  };
}
