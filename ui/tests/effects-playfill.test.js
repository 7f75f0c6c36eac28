// The main button's particle fill, driven by a seeded random source and a hand-stepped clock.
import { describe, expect, it } from 'vitest';
import { moveParticle, startPlayFill } from '../src/effects/playFill.js';
import { circles, manualClock, recordingCanvas, seeded } from './effects-fakes.js';

const VIOLET = '214,200,255';
const CYAN = '180,240,255';

// The particles as the table defines them, from the same seed, written out independently.
function expectedParticles(seed, w, h) {
  const rand = seeded(seed);
  return Array.from({ length: 70 }, () => {
    const d = Array.from({ length: 8 }, rand);
    return {
      x: d[0] * w, y: d[1] * h, r: 0.4 + 1.3 * d[2], a: 0.25 + 0.4 * d[3],
      c: d[4] < 0.5 ? 0 : 1, vx: 4 + 8 * d[5], vy: (d[6] - 0.5) * 2, ph: 6.28 * d[7],
    };
  });
}

function start({ seed = 7, width = 235, height = 47, reduced = () => false } = {}) {
  const fake = recordingCanvas({ width, height });
  const clock = manualClock(1000);
  const random = seeded(seed);
  const stop = startPlayFill(fake.canvas, { random, clock, reducedMotion: reduced });
  return { ...fake, clock, random, stop };
}

describe('startPlayFill', () => {
  it.each([
    [235, 47, 470, 94],
    [470, 94, 940, 188],
    [235.7, 47.3, 471, 94],
  ])('measures %s x %s and gives a backing store of %s x %s, drawing at scale 2', (w, h, bw, bh) => {
    const { canvas, calls, clock, random } = start({ width: w, height: h });
    expect([canvas.width, canvas.height]).toEqual([bw, bh]);
    expect(calls).toEqual([{ op: 'scale', x: 2, y: 2 }]); // nothing drawn before the first frame
    expect(random.count).toBe(70 * 8);
    expect(clock.pending.size).toBe(1);
  });

  it('paints the two gradients, then every particle additively, with its eight draws in table order', () => {
    const { calls, clock } = start({ seed: 7 });
    clock.step(1016);
    const [across, down] = calls.filter((c) => c.op === 'fillRect');
    expect(across.rect).toEqual([0, 0, 235, 47]);
    expect(across.mode).toBe('source-over');
    expect(across.style.args).toEqual([0, 0, 235, 0]);
    expect(across.style.stops).toEqual([[0, '#4c1d95'], [0.35, '#5b3fd6'], [0.7, '#1d4ed8'], [1, '#0891b2']]);
    expect(down.mode).toBe('source-over');
    expect(down.style.args).toEqual([0, 0, 0, 47]);
    expect(down.style.stops).toEqual([
      [0, 'rgba(255,255,255,.08)'], [0.5, 'rgba(0,0,0,0)'], [1, 'rgba(10,5,40,.35)'],
    ]);

    const dt = 0.016;
    const drawn = circles(calls);
    const expected = [];
    for (const p of expectedParticles(7, 235, 47)) {
      const x = p.x + p.vx * dt;
      const y = p.y + p.vy * dt;
      const alpha = p.a * (0.75 + 0.25 * Math.sin(1016 / 900 + p.ph));
      const colour = p.c ? CYAN : VIOLET;
      expected.push({ x, y, r: p.r, alpha, colour });
      if (p.r > 1.2) expected.push({ x, y, r: 3 * p.r, alpha: alpha * 0.25, colour });
    }
    expect(drawn.length).toBe(expected.length);
    expect(drawn.length).toBeGreaterThan(70);
    drawn.forEach((got, i) => {
      const want = expected[i];
      expect(got.mode).toBe('lighter');
      expect([got.a0, got.a1]).toEqual([0, 6.28]);
      expect(got.x).toBeCloseTo(want.x, 9);
      expect(got.y).toBeCloseTo(want.y, 9);
      expect(got.r).toBeCloseTo(want.r, 9);
      const [, colour, alpha] = got.style.match(/^rgba\((\d+,\d+,\d+),([^)]+)\)$/);
      expect(colour).toBe(want.colour);
      expect(Number(alpha)).toBeCloseTo(want.alpha, 9);
    });
    // Both colour kinds occur with this seed, so a swapped pair of colours would show.
    expect(new Set(drawn.map((d) => d.style.split(',').slice(0, 3).join()))).toEqual(
      new Set([`rgba(${VIOLET}`, `rgba(${CYAN}`]));
  });

  it('moves at most 50 ms worth after a long pause, and the full step otherwise', () => {
    const { calls, clock } = start({ seed: 3 });
    const particles = expectedParticles(3, 235, 47);
    clock.step(61000); // a minute with no frames (window hidden)
    const after = circles(calls)[0];
    expect(after.x).toBeCloseTo(particles[0].x + particles[0].vx * 0.05, 9);
    expect(after.y).toBeCloseTo(particles[0].y + particles[0].vy * 0.05, 9);
    calls.length = 0;
    clock.step(61020);
    const next = circles(calls)[0];
    expect(next.x).toBeCloseTo(after.x + particles[0].vx * 0.02, 9);
  });

  it('keeps requesting frames while motion is welcome', () => {
    const { clock } = start();
    for (let t = 1016; t <= 1016 * 5; t += 16) expect(clock.step(t)).toBe(1);
    expect(clock.pending.size).toBe(1);
  });

  it('with reduced motion draws exactly one still frame and requests none after it', () => {
    const { calls, clock } = start({ reduced: () => true });
    expect(clock.step(1016)).toBe(1);
    expect(calls.filter((c) => c.op === 'fillRect')).toHaveLength(2);
    expect(clock.pending.size).toBe(0);
    expect(clock.requested).toBe(1);
  });

  it('stops after the current frame when reduced motion is turned on while it runs', () => {
    let reduced = false;
    const { clock } = start({ reduced: () => reduced });
    clock.step(1016);
    clock.step(1032);
    reduced = true;
    expect(clock.step(1048)).toBe(1);
    expect(clock.pending.size).toBe(0);
    reduced = false; // turning it off again does not restart this fill
    expect(clock.step(1064)).toBe(0);
  });

  it('stop cancels the pending frame, so nothing more is drawn', () => {
    const { calls, clock, stop } = start();
    clock.step(1016);
    const [pendingId] = clock.pending.keys();
    const drawnBefore = calls.length;
    stop();
    expect(clock.cancelled).toEqual([pendingId]);
    expect(clock.step(1032)).toBe(0);
    expect(calls.length).toBe(drawnBefore);
    stop(); // a second stop has nothing left to cancel
    expect(clock.cancelled).toEqual([pendingId]);
  });
});

describe('moveParticle wraps round the edges', () => {
  const w = 235;
  const h = 47;
  it.each([
    ['leaves the right edge by more than 4', { x: 239.5, y: 20, vx: 10, vy: 0 }, { x: -4, y: 20 }],
    ['stays at exactly 4 past the right edge', { x: 238, y: 20, vx: 10, vy: 0 }, { x: 239, y: 20 }],
    ['leaves the top by more than 4', { x: 50, y: -3.95, vx: 4, vy: -1 }, { x: 50.4, y: 51 }],
    ['stays at exactly 4 above the top', { x: 50, y: -3.5, vx: 4, vy: -1, dt: 0.5 }, { x: 52, y: -4 }],
    ['leaves the bottom by more than 4', { x: 50, y: 50.95, vx: 4, vy: 1 }, { x: 50.4, y: -4 }],
    ['leaves the right and the bottom at once', { x: 238.9, y: 50.99, vx: 12, vy: 1 }, { x: -4, y: -4 }],
  ])('%s', (_, { dt = 0.1, ...start }, want) => {
    const p = { ...start };
    moveParticle(p, dt, w, h);
    expect(p.x).toBeCloseTo(want.x, 9);
    expect(p.y).toBeCloseTo(want.y, 9);
  });
});
