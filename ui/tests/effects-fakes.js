// Test doubles for the canvas effects: a 2D context that records every drawing call together
// with the fill style and composite mode in force, a seeded random source that also counts its
// draws, and a frame clock stepped by hand.

export function recordingCanvas({ width = 235, height = 47, layoutWidth, layoutHeight } = {}) {
  const calls = [];
  const ctx = {
    fillStyle: null,
    globalCompositeOperation: 'source-over',
    scale: (x, y) => calls.push({ op: 'scale', x, y }),
    createLinearGradient: (x0, y0, x1, y1) => gradient('linear', [x0, y0, x1, y1]),
    createRadialGradient: (...args) => gradient('radial', args),
    fillRect(x, y, w, h) {
      calls.push({ op: 'fillRect', rect: [x, y, w, h], style: this.fillStyle, mode: this.globalCompositeOperation });
    },
    beginPath: () => calls.push({ op: 'beginPath' }),
    arc: (x, y, r, a0, a1) => calls.push({ op: 'arc', x, y, r, a0, a1 }),
    fill() {
      calls.push({ op: 'fill', style: this.fillStyle, mode: this.globalCompositeOperation });
    },
  };
  const canvas = {
    width: 300,
    height: 150,
    offsetWidth: layoutWidth ?? width,
    offsetHeight: layoutHeight ?? height,
    getContext: (kind) => (kind === '2d' ? ctx : null),
    getBoundingClientRect: () => ({ x: 0, y: 0, width, height }),
  };
  return { canvas, ctx, calls };
}

function gradient(kind, args) {
  const stops = [];
  return { kind, args, stops, addColorStop: (at, colour) => stops.push([at, colour]) };
}

// The circles drawn, each as its arc with the style it was filled with.
export function circles(calls) {
  const out = [];
  for (let i = 0; i < calls.length; i++) {
    if (calls[i].op !== 'arc') continue;
    const fill = calls.slice(i + 1).find((c) => c.op === 'fill');
    out.push({ ...calls[i], style: fill.style, mode: fill.mode });
  }
  return out;
}

// Park-Miller: deterministic numbers in (0, 1), reproducible from the same seed.
export function seeded(seed = 42) {
  let state = seed;
  const next = () => {
    state = (state * 16807) % 2147483647;
    return (state - 1) / 2147483646;
  };
  next.count = 0;
  const counted = () => {
    counted.count++;
    return next();
  };
  counted.count = 0;
  return counted;
}

export function manualClock(start = 1000) {
  let nextId = 1;
  const clock = {
    time: start,
    pending: new Map(),
    requested: 0,
    cancelled: [],
    now: () => clock.time,
    requestFrame(callback) {
      const id = nextId++;
      clock.pending.set(id, callback);
      clock.requested++;
      return id;
    },
    cancelFrame(id) {
      clock.cancelled.push(id);
      clock.pending.delete(id);
    },
    // Runs the frames pending now at time t (those they request wait for the next step).
    step(t) {
      clock.time = t;
      const due = [...clock.pending];
      clock.pending.clear();
      for (const [, callback] of due) callback(t);
      return due.length;
    },
  };
  return clock;
}
