// The star dust: how many stars, their four draws in order, and the glow each one gets.
import { describe, expect, it } from 'vitest';
import { prefersReducedMotion } from '../src/effects/motion.js';
import { drawStarDust, lendStarDust } from '../src/effects/starDust.js';
import { circles, recordingCanvas, seeded } from './effects-fakes.js';

describe('drawStarDust', () => {
  it.each([
    [1100, 640, 19], // 18.53 rounds up
    [500, 400, 5], // 5.26 rounds down
    [190, 100, 1], // exactly one half rounds up
    [10, 10, 0],
  ])('on a %s x %s canvas draws %s stars', (w, h, stars) => {
    const { canvas, calls } = recordingCanvas({ layoutWidth: w, layoutHeight: h });
    drawStarDust(canvas, seeded(5));
    expect(circles(calls)).toHaveLength(stars);
  });

  it('uses the layout size, not the scaled box, one backing pixel per stage pixel', () => {
    // At a stage scale of 2 the box on screen is twice the layout size.
    const { canvas, calls } = recordingCanvas({ width: 2200, height: 1280, layoutWidth: 1100, layoutHeight: 640 });
    drawStarDust(canvas, seeded(5));
    expect([canvas.width, canvas.height]).toEqual([1100, 640]);
    expect(circles(calls)).toHaveLength(19);
    expect(calls.some((c) => c.op === 'scale')).toBe(false);
  });

  it('draws each star from four numbers in order: x, y, size, strength', () => {
    const { canvas, calls } = recordingCanvas({ layoutWidth: 1100, layoutHeight: 640 });
    const random = seeded(11);
    drawStarDust(canvas, random);
    expect(random.count).toBe(19 * 4);

    const replay = seeded(11);
    circles(calls).forEach((star) => {
      const [dx, dy, du, ds] = [replay(), replay(), replay(), replay()];
      const x = 1100 * dx;
      const y = 640 * dy;
      const u = 0.6 + 1.5 * du;
      const s = 0.15 + 0.3 * ds;
      expect(star.mode).toBe('lighter');
      expect([star.x, star.y, star.r, star.a0, star.a1]).toEqual([x, y, 5 * u, 0, 7]);
      expect(star.style.kind).toBe('radial');
      expect(star.style.args).toEqual([x, y, 0, x, y, 5 * u]);
      expect(star.style.stops).toEqual([
        [0, `rgba(205,185,255,${s})`],
        [0.3, `rgba(167,139,250,${0.45 * s})`],
        [1, 'rgba(139,92,246,0)'],
      ]);
    });
  });
});

describe('prefersReducedMotion', () => {
  it.each([
    ['a matching query', { matchMedia: () => ({ matches: true }) }, true],
    ['a query that does not match', { matchMedia: () => ({ matches: false }) }, false],
    ['no media queries at all', {}, false],
    ['a media query that throws', { matchMedia: () => { throw new Error('no'); } }, false],
    ['no window', undefined, false],
  ])('answers %s with %s', (_, view, want) => {
    expect(prefersReducedMotion(view)).toBe(want);
  });

  it('asks for the reduce preference', () => {
    const asked = [];
    prefersReducedMotion({ matchMedia: (q) => (asked.push(q), { matches: false }) });
    expect(asked).toEqual(['(prefers-reduced-motion: reduce)']);
  });
});

it('asks for a canvas that is read back, kept in memory for the software paint, not on the GPU', () => {
  const { canvas } = recordingCanvas({ layoutWidth: 1100, layoutHeight: 640 });
  const asked = [];
  const getContext = canvas.getContext;
  canvas.getContext = (...args) => {
    asked.push(args);
    return getContext(...args);
  };
  drawStarDust(canvas, seeded(5));
  expect(asked).toEqual([['2d', { willReadFrequently: true }]]);
});

describe('lendStarDust', () => {
  const root = () => {
    const props = new Map();
    return { props, style: { setProperty: (name, value) => props.set(name, value) } };
  };

  it('hands the drawn picture to the blurred copies of the ground as --stars', () => {
    const target = root();
    lendStarDust({ toDataURL: () => 'data:image/png;base64,AAAA' }, target);
    expect([...target.props]).toEqual([['--stars', 'url(data:image/png;base64,AAAA)']]);
  });

  it('a canvas that cannot be read leaves the copies without stars and the page running', () => {
    const target = root();
    const tainted = {
      toDataURL: () => {
        throw new Error('SecurityError');
      },
    };
    const warn = console.warn;
    console.warn = () => {};
    try {
      expect(() => lendStarDust(tainted, target)).not.toThrow();
    } finally {
      console.warn = warn;
    }
    expect(target.props.size).toBe(0);
  });
});
