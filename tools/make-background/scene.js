// Paints the background picture. Everything random comes from one seeded generator, so the same
// script always paints the same picture.
'use strict';

const W = 2200;
const H = 1238;
const canvas = document.getElementById('c');
const ctx = canvas.getContext('2d');

// ---- randomness and noise -----------------------------------------------------------------
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const rand = mulberry32(20261212);
const between = (a, b) => a + (b - a) * rand();

const perm = new Uint8Array(512);
{
  const p = [...Array(256).keys()];
  for (let i = 255; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [p[i], p[j]] = [p[j], p[i]];
  }
  for (let i = 0; i < 512; i++) perm[i] = p[i & 255];
}
const fade = (t) => t * t * t * (t * (t * 6 - 15) + 10);
const lerp = (a, b, t) => a + (b - a) * t;
function grad(h, x, y) {
  const u = h & 1 ? x : -x;
  const v = h & 2 ? y : -y;
  return (h & 4 ? u * 0.5 : u) + (h & 4 ? v : v * 0.5);
}
function noise2(x, y) {
  const xi = Math.floor(x) & 255;
  const yi = Math.floor(y) & 255;
  const xf = x - Math.floor(x);
  const yf = y - Math.floor(y);
  const u = fade(xf);
  const v = fade(yf);
  const a = perm[xi] + yi;
  const b = perm[xi + 1] + yi;
  return lerp(
    lerp(grad(perm[a], xf, yf), grad(perm[b], xf - 1, yf), u),
    lerp(grad(perm[a + 1], xf, yf - 1), grad(perm[b + 1], xf - 1, yf - 1), u),
    v,
  );
}
function fbm(x, y, octaves = 5) {
  let sum = 0;
  let amp = 0.5;
  let f = 1;
  for (let i = 0; i < octaves; i++) {
    sum += amp * noise2(x * f, y * f);
    f *= 2.03;
    amp *= 0.5;
  }
  return sum;
}
const clamp = (v, a = 0, b = 1) => Math.max(a, Math.min(b, v));
const smooth = (a, b, v) => {
  const t = clamp((v - a) / (b - a));
  return t * t * (3 - 2 * t);
};

// ---- geometry of the scene -----------------------------------------------------------------
const MOON = { x: 1395, y: 205, r: 30 };
const PORTAL = { x: 1650, y: 600, r: 300 };
const LEDGE_TOP = 930;

// ---- sky and clouds, painted per pixel at half size ------------------------------------------
function paintSky() {
  const w = W / 2;
  const h = H / 2;
  const img = ctx.createImageData(w, h);
  const d = img.data;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const X = x * 2;
      const Y = y * 2;
      const t = Y / H;
      // Base gradient: near black at the top, dusky violet towards the horizon.
      let r = lerp(10, 52, smooth(0.0, 0.75, t));
      let g = lerp(7, 30, smooth(0.0, 0.75, t));
      let b = lerp(20, 78, smooth(0.0, 0.75, t));
      // Glow of the portal spreading into the sky.
      const pd = Math.hypot(X - PORTAL.x, (Y - PORTAL.y) * 1.25) / 900;
      const pg = Math.exp(-pd * pd * 2.2);
      r += 70 * pg;
      g += 26 * pg;
      b += 120 * pg;
      // Halo of the moon.
      const md = Math.hypot(X - MOON.x, Y - MOON.y) / 260;
      const mg = Math.exp(-md * md * 1.6);
      r += 45 * mg;
      g += 40 * mg;
      b += 70 * mg;
      // Clouds: stretched fractal noise, lit from the moon and the portal, thinner on the left.
      const n = fbm(X / 520, Y / 190, 6);
      const wisps = fbm(X / 210 + 7.3, Y / 70 + 1.1, 4);
      let c = smooth(-0.1, 0.35, n + 0.35 * wisps);
      c *= smooth(0.08, 0.45, X / W) * 0.75 + 0.25;
      c *= 1 - smooth(0.55, 0.8, t) * 0.6;
      const light = 0.35 + 1.4 * pg + 1.2 * mg;
      r = lerp(r, 78 * light + 20, c * 0.7);
      g = lerp(g, 54 * light + 14, c * 0.7);
      b = lerp(b, 128 * light + 34, c * 0.7);
      // Dark cloud undersides.
      const shade = smooth(0.1, 0.5, fbm(X / 700 + 3.1, Y / 260 + 9.4, 4));
      r *= 1 - 0.35 * shade;
      g *= 1 - 0.35 * shade;
      b *= 1 - 0.3 * shade;
      const i = (y * w + x) * 4;
      d[i] = clamp(r, 0, 255);
      d[i + 1] = clamp(g, 0, 255);
      d[i + 2] = clamp(b, 0, 255);
      d[i + 3] = 255;
    }
  }
  const small = document.createElement('canvas');
  small.width = w;
  small.height = h;
  small.getContext('2d').putImageData(img, 0, 0);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(small, 0, 0, W, H);
}

function paintStars() {
  for (let i = 0; i < 420; i++) {
    const x = rand() * W;
    const y = Math.pow(rand(), 1.6) * 620;
    const a = between(0.15, 0.7) * (0.4 + 0.6 * smooth(0, 0.5, x / W));
    const s = rand() < 0.08 ? between(1.2, 1.8) : between(0.5, 1.1);
    ctx.fillStyle = `rgba(225,215,255,${a.toFixed(3)})`;
    ctx.beginPath();
    ctx.arc(x, y, s, 0, Math.PI * 2);
    ctx.fill();
  }
}

function paintMoon() {
  const { x, y, r } = MOON;
  const halo = ctx.createRadialGradient(x, y, r * 0.8, x, y, r * 4);
  halo.addColorStop(0, 'rgba(220,205,255,0.35)');
  halo.addColorStop(1, 'rgba(220,205,255,0)');
  ctx.fillStyle = halo;
  ctx.beginPath();
  ctx.arc(x, y, r * 4, 0, Math.PI * 2);
  ctx.fill();
  const body = ctx.createRadialGradient(x - r * 0.35, y - r * 0.35, r * 0.1, x, y, r);
  body.addColorStop(0, '#f6f0ff');
  body.addColorStop(0.7, '#d9ccf2');
  body.addColorStop(1, '#b7a6dc');
  ctx.fillStyle = body;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fill();
  // A few soft maria.
  ctx.save();
  ctx.clip();
  for (let i = 0; i < 6; i++) {
    ctx.fillStyle = `rgba(150,130,190,${between(0.12, 0.25).toFixed(3)})`;
    ctx.beginPath();
    ctx.arc(x + between(-r, r) * 0.6, y + between(-r, r) * 0.6, between(r * 0.12, r * 0.3), 0,
      Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
}

// ---- mountains: ridge lines from fractal noise, hazier with distance -------------------------
function ridge(base, height, scale, seed, sharp) {
  const pts = [];
  for (let x = -20; x <= W + 20; x += 4) {
    let n = fbm(x / scale + seed, seed * 0.37, 6);
    // Sharpen the peaks: fold the noise so crests become ridges.
    n = sharp ? 1 - Math.abs(n * 1.8) : n + 0.5;
    pts.push([x, base - n * height]);
  }
  return pts;
}

function paintRange(pts, top, bottom, alphaMist) {
  ctx.beginPath();
  ctx.moveTo(-20, H + 10);
  for (const [x, y] of pts) ctx.lineTo(x, y);
  ctx.lineTo(W + 20, H + 10);
  ctx.closePath();
  const minY = Math.min(...pts.map((p) => p[1]));
  const g = ctx.createLinearGradient(0, minY, 0, minY + 420);
  g.addColorStop(0, top);
  g.addColorStop(1, bottom);
  ctx.fillStyle = g;
  ctx.fill();
  // Snow and moonlight catching the crests: a thin lighter line along the ridge.
  ctx.save();
  ctx.clip();
  ctx.strokeStyle = `rgba(200,180,255,${alphaMist})`;
  ctx.lineWidth = 2.5;
  ctx.filter = 'blur(1.5px)';
  ctx.beginPath();
  pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y + 2) : ctx.moveTo(x, y + 2)));
  ctx.stroke();
  ctx.filter = 'none';
  // Lit faces: from each crest, the slope facing the light is a little brighter, broken by
  // darker gullies running down from the ridge.
  for (let i = 2; i < pts.length - 2; i++) {
    const [x, y] = pts[i];
    if (!(y < pts[i - 2][1] && y <= pts[i + 2][1])) continue;
    const depth = between(80, 200);
    const face = ctx.createLinearGradient(x, y, x, y + depth);
    face.addColorStop(0, `rgba(190,170,240,${(alphaMist * 0.5).toFixed(3)})`);
    face.addColorStop(1, 'rgba(190,170,240,0)');
    ctx.fillStyle = face;
    ctx.beginPath();
    ctx.moveTo(x, y);
    let gx = x;
    let gy = y;
    const side = x < PORTAL.x ? 1 : -1;
    const edge = [];
    for (let k = 0; k < 8; k++) {
      gx += side * between(4, 16);
      gy += depth / 8;
      edge.push([gx, gy]);
    }
    for (const [ex, ey] of edge) ctx.lineTo(ex, ey);
    ctx.lineTo(x + side * between(50, 110), y + depth * 0.3);
    ctx.closePath();
    ctx.fill();
    ctx.strokeStyle = `rgba(8,6,14,${(alphaMist * 0.9).toFixed(3)})`;
    ctx.lineWidth = 1.2;
    ctx.beginPath();
    ctx.moveTo(x, y);
    for (const [ex, ey] of edge) ctx.lineTo(ex, ey);
    ctx.stroke();
  }
  ctx.restore();
}

function paintMist(y, height, alpha, seed) {
  const w = W / 4;
  const h = Math.ceil(height / 4);
  const img = ctx.createImageData(w, h);
  const d = img.data;
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      const X = i * 4;
      const Y = j * 4;
      const band = Math.sin((Y / height) * Math.PI);
      const n = smooth(-0.2, 0.5, fbm(X / 380 + seed, Y / 60 + seed, 5));
      const a = alpha * band * n;
      const k = (j * w + i) * 4;
      d[k] = 150;
      d[k + 1] = 120;
      d[k + 2] = 200;
      d[k + 3] = clamp(a * 255, 0, 255);
    }
  }
  const small = document.createElement('canvas');
  small.width = w;
  small.height = h;
  small.getContext('2d').putImageData(img, 0, 0);
  ctx.drawImage(small, 0, y, W, height);
}

function paintMountains() {
  // Far range: tall, pale violet, hazy.
  paintRange(ridge(600, 330, 620, 11.7, true), 'rgba(74,56,112,0.95)', 'rgba(40,30,66,1)', 0.35);
  paintMist(470, 200, 0.55, 3.3);
  // Middle range.
  paintRange(ridge(710, 250, 430, 27.1, true), 'rgba(40,30,68,1)', 'rgba(20,16,36,1)', 0.22);
  paintMist(610, 180, 0.5, 8.8);
  // Near hills, dark; lower on the left so that side stays quiet.
  const near = ridge(830, 180, 360, 41.9, false).map(([x, y]) => [x, y + 90 * (1 - smooth(0, 0.6, x / W))]);
  paintRange(near, 'rgba(22,17,38,1)', 'rgba(10,8,18,1)', 0.12);
  paintMist(770, 200, 0.45, 15.2);
}

// ---- the beam, the portal and its glow -------------------------------------------------------
function paintBeam() {
  const { x } = PORTAL;
  const layer = document.createElement('canvas');
  layer.width = W;
  layer.height = H;
  const b = layer.getContext('2d');
  for (const [width, alpha] of [
    [300, 0.07],
    [130, 0.13],
    [50, 0.26],
    [16, 0.6],
  ]) {
    const g = b.createLinearGradient(x - width / 2, 0, x + width / 2, 0);
    g.addColorStop(0, 'rgba(140,80,255,0)');
    g.addColorStop(0.5, `rgba(195,160,255,${alpha})`);
    g.addColorStop(1, 'rgba(140,80,255,0)');
    b.fillStyle = g;
    b.fillRect(x - width / 2, 0, width, LEDGE_TOP + 20);
  }
  // The beam rises out of the portal and thins out high in the sky.
  b.globalCompositeOperation = 'destination-in';
  const fadeUp = b.createLinearGradient(0, 0, 0, PORTAL.y);
  fadeUp.addColorStop(0, 'rgba(0,0,0,0.15)');
  fadeUp.addColorStop(1, 'rgba(0,0,0,1)');
  b.fillStyle = fadeUp;
  b.fillRect(0, 0, W, H);
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  ctx.drawImage(layer, 0, 0);
  ctx.restore();
}

function portalInner() {
  const { x, y, r } = PORTAL;
  const inner = r * 0.62;
  ctx.save();
  ctx.beginPath();
  ctx.arc(x, y, inner, 0, Math.PI * 2);
  ctx.clip();
  const g = ctx.createRadialGradient(x, y, 0, x, y, inner);
  g.addColorStop(0, 'rgba(235,220,255,0.95)');
  g.addColorStop(0.18, 'rgba(170,110,255,0.85)');
  g.addColorStop(0.6, 'rgba(90,40,170,0.55)');
  g.addColorStop(1, 'rgba(40,16,80,0.35)');
  ctx.fillStyle = g;
  ctx.fillRect(x - inner, y - inner, inner * 2, inner * 2);
  // Swirling streaks inside the ring.
  ctx.globalCompositeOperation = 'lighter';
  for (let i = 0; i < 70; i++) {
    const a0 = rand() * Math.PI * 2;
    const rr = between(inner * 0.15, inner * 0.95);
    ctx.strokeStyle = `rgba(180,140,255,${between(0.05, 0.2).toFixed(3)})`;
    ctx.lineWidth = between(1, 4);
    ctx.beginPath();
    ctx.arc(x, y, rr, a0, a0 + between(0.3, 1.4));
    ctx.stroke();
  }
  ctx.restore();
  // Outer glow around the whole portal.
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  const glow = ctx.createRadialGradient(x, y, r * 0.4, x, y, r * 1.9);
  glow.addColorStop(0, 'rgba(140,70,255,0.35)');
  glow.addColorStop(0.5, 'rgba(110,50,220,0.12)');
  glow.addColorStop(1, 'rgba(110,50,220,0)');
  ctx.fillStyle = glow;
  ctx.fillRect(x - r * 2, y - r * 2, r * 4, r * 4);
  ctx.restore();
}

// One ring of carved stone between radii r0 and r1, drawn as arc segments with gaps (the
// broken parts); `shift` moves a broken fragment off its place.
function stoneRing(r0, r1, segments, runes) {
  const { x, y } = PORTAL;
  for (const seg of segments) {
    const { from, to, dx = 0, dy = 0 } = seg;
    ctx.save();
    ctx.translate(dx, dy);
    ctx.beginPath();
    ctx.arc(x, y, r1, from, to);
    // A jagged broken edge at each end of the segment.
    const jag = (a, rr) => [x + Math.cos(a) * rr, y + Math.sin(a) * rr];
    const steps = 5;
    for (let k = 0; k <= steps; k++) {
      const rr = lerp(r1, r0, k / steps);
      const [px, py] = jag(to + between(-0.025, 0.025), rr);
      ctx.lineTo(px, py);
    }
    ctx.arc(x, y, r0, to, from, true);
    for (let k = 0; k <= steps; k++) {
      const rr = lerp(r0, r1, k / steps);
      const [px, py] = jag(from + between(-0.025, 0.025), rr);
      ctx.lineTo(px, py);
    }
    ctx.closePath();
    // Stone: dark grey-violet, lit from the inside by the portal and rim-lit from above.
    const g = ctx.createRadialGradient(x, y, r0 * 0.9, x, y, r1 * 1.05);
    g.addColorStop(0, '#5a4a7a');
    g.addColorStop(0.35, '#3a3050');
    g.addColorStop(1, '#1b1626');
    ctx.fillStyle = g;
    ctx.shadowColor = 'rgba(0,0,0,0.6)';
    ctx.shadowBlur = 18;
    ctx.fill();
    ctx.shadowBlur = 0;
    ctx.save();
    ctx.clip();
    // Weathering: blotches and cracks.
    for (let i = 0; i < 40; i++) {
      const a = between(from, to);
      const rr = between(r0, r1);
      ctx.fillStyle = `rgba(${rand() < 0.5 ? '0,0,0' : '160,140,200'},${between(0.04, 0.12).toFixed(3)})`;
      ctx.beginPath();
      ctx.arc(x + Math.cos(a) * rr, y + Math.sin(a) * rr, between(3, 14), 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.strokeStyle = 'rgba(10,8,16,0.7)';
    ctx.lineWidth = 1.4;
    for (let i = 0; i < 6; i++) {
      let a = between(from, to);
      let rr = between(r0, r1);
      ctx.beginPath();
      ctx.moveTo(x + Math.cos(a) * rr, y + Math.sin(a) * rr);
      for (let k = 0; k < 5; k++) {
        a += between(-0.03, 0.03);
        rr += between(-8, 8);
        ctx.lineTo(x + Math.cos(a) * rr, y + Math.sin(a) * rr);
      }
      ctx.stroke();
    }
    // Carved grooves that mark the ring's edges.
    ctx.strokeStyle = 'rgba(12,10,20,0.75)';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(x, y, r0 + (r1 - r0) * 0.18, from, to);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(x, y, r1 - (r1 - r0) * 0.18, from, to);
    ctx.stroke();
    ctx.restore();
    // Inner rim lit by the portal.
    ctx.strokeStyle = 'rgba(190,150,255,0.55)';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(x, y, r0 + 1, from + 0.01, to - 0.01);
    ctx.stroke();
    if (runes) paintRunes((r0 + r1) / 2, (r1 - r0) * 0.42, from + 0.05, to - 0.05);
    ctx.restore();
  }
}

// Rune glyphs: each a few straight strokes on a small grid, glowing violet.
function paintRunes(radius, size, from, to) {
  const { x, y } = PORTAL;
  const step = (size * 1.9) / radius;
  for (let a = from; a < to; a += step) {
    ctx.save();
    ctx.translate(x + Math.cos(a) * radius, y + Math.sin(a) * radius);
    ctx.rotate(a + Math.PI / 2);
    ctx.strokeStyle = 'rgba(222,196,255,0.95)';
    ctx.lineWidth = Math.max(1.6, size * 0.13);
    ctx.lineCap = 'round';
    ctx.shadowColor = 'rgba(168,100,255,1)';
    ctx.shadowBlur = size * 0.9;
    const h = size / 2;
    const nodes = [
      [0, -h],
      [0, h],
      [-h * 0.6, -h * 0.5],
      [h * 0.6, -h * 0.5],
      [-h * 0.6, h * 0.5],
      [h * 0.6, h * 0.5],
      [0, 0],
    ];
    ctx.beginPath();
    ctx.moveTo(...nodes[0]);
    ctx.lineTo(...nodes[1]);
    const strokes = 1 + Math.floor(rand() * 3);
    for (let s = 0; s < strokes; s++) {
      const p = nodes[2 + Math.floor(rand() * 5)];
      const q = nodes[Math.floor(rand() * 7)];
      ctx.moveTo(...p);
      ctx.lineTo(...q);
    }
    ctx.stroke();
    ctx.restore();
  }
}

function paintPortal() {
  portalInner();
  const r = PORTAL.r;
  const TAU = Math.PI * 2;
  // Outer ring: the largest, broken at the upper right with a fragment knocked loose.
  stoneRing(r * 0.86, r, [
    { from: -0.62, to: 2.6 },
    { from: 2.75, to: 4.55 },
    { from: 4.7, to: 5.25, dx: 26, dy: -34 },
  ], true);
  // Middle ring, carrying the brightest runes.
  stoneRing(r * 0.72, r * 0.82, [
    { from: 0.2, to: 3.5 },
    { from: 3.62, to: TAU - 0.1 },
  ], true);
  // Inner ring, thin, broken on the left.
  stoneRing(r * 0.62, r * 0.69, [
    { from: -1.2, to: 2.3 },
    { from: 2.55, to: 3.05, dx: -10, dy: 8 },
  ], false);
  // Two stone feet that hold the ring on the ledge.
  for (const side of [-1, 1]) {
    const fx = PORTAL.x + side * r * 0.52;
    ctx.beginPath();
    ctx.moveTo(fx - 60, LEDGE_TOP + 20);
    ctx.lineTo(fx - 34, PORTAL.y + r * 0.74);
    ctx.lineTo(fx + 34, PORTAL.y + r * 0.7);
    ctx.lineTo(fx + 64, LEDGE_TOP + 20);
    ctx.closePath();
    const g = ctx.createLinearGradient(fx, PORTAL.y + r * 0.7, fx, LEDGE_TOP);
    g.addColorStop(0, '#2c2440');
    g.addColorStop(1, '#0f0c17');
    ctx.fillStyle = g;
    ctx.fill();
  }
}

// ---- crystals ------------------------------------------------------------------------------
function crystal(cx, cy, len, wid, tilt, alpha) {
  ctx.save();
  ctx.translate(cx, cy);
  ctx.rotate(tilt);
  ctx.globalAlpha = alpha;
  ctx.shadowColor = 'rgba(170,110,255,0.95)';
  ctx.shadowBlur = wid * 1.6;
  const top = [0, -len / 2];
  const bottom = [0, len / 2];
  const left = [-wid / 2, -len * 0.12];
  const right = [wid / 2, -len * 0.12];
  const mid = [wid * 0.08, -len * 0.06];
  const faces = [
    [top, left, bottom, 'rgba(90,40,180,0.95)'],
    [top, mid, bottom, 'rgba(170,120,255,0.95)'],
    [top, right, bottom, 'rgba(120,70,220,0.95)'],
  ];
  faces.forEach(([a, b, c, color], i) => {
    ctx.beginPath();
    ctx.moveTo(...a);
    ctx.lineTo(...b);
    ctx.lineTo(...c);
    if (i === 1) ctx.lineTo(...right);
    ctx.closePath();
    ctx.fillStyle = color;
    ctx.fill();
    ctx.shadowBlur = 0;
  });
  ctx.strokeStyle = 'rgba(240,225,255,0.8)';
  ctx.lineWidth = 1.2;
  ctx.beginPath();
  ctx.moveTo(...top);
  ctx.lineTo(...mid);
  ctx.lineTo(...bottom);
  ctx.stroke();
  ctx.restore();
}

function paintCrystals() {
  const spots = [
    [1275, 455, 120, 38, -0.35, 0.95],
    [1320, 770, 84, 28, 0.3, 0.9],
    [2010, 380, 136, 42, 0.28, 0.95],
    [2060, 720, 92, 30, -0.2, 0.9],
    [1470, 235, 56, 18, 0.15, 0.85],
    [1880, 215, 66, 21, -0.4, 0.85],
    [1200, 615, 48, 16, 0.5, 0.8],
    [2140, 555, 52, 17, -0.1, 0.75],
    [1545, 885, 40, 13, 0.2, 0.85],
    [1800, 870, 46, 15, -0.3, 0.85],
  ];
  for (const s of spots) crystal(...s);
}

// ---- the rocky ledge -------------------------------------------------------------------------
function rockOutline(x0, x1, top, rough, seed) {
  const pts = [];
  for (let x = x0; x <= x1; x += 5) {
    const n = fbm(x / 90 + seed, seed, 6);
    pts.push([x, top + n * rough + (rand() - 0.5) * 3]);
  }
  return pts;
}

function fillRock(pts, light) {
  ctx.beginPath();
  ctx.moveTo(pts[0][0], H + 10);
  for (const [x, y] of pts) ctx.lineTo(x, y);
  ctx.lineTo(pts[pts.length - 1][0], H + 10);
  ctx.closePath();
  const minY = Math.min(...pts.map((p) => p[1]));
  const g = ctx.createLinearGradient(0, minY, 0, H);
  g.addColorStop(0, light);
  g.addColorStop(0.22, '#100c19');
  g.addColorStop(1, '#050409');
  ctx.fillStyle = g;
  ctx.fill();
}

function paintLedge() {
  // The ledge: a cliff that rises steeply on its left end to a broken rocky top.
  const pts = [];
  for (const [x, y] of rockOutline(1130, W + 20, LEDGE_TOP, 46, 5.5)) {
    const cliff = 1 - smooth(1130, 1230, x);
    pts.push([x, y + cliff * cliff * 300]);
  }
  fillRock(pts, '#2a2040');
  ctx.save();
  ctx.beginPath();
  ctx.moveTo(pts[0][0], H + 10);
  for (const [x, y] of pts) ctx.lineTo(x, y);
  ctx.lineTo(W + 20, H + 10);
  ctx.closePath();
  ctx.clip();
  // Rock strata and cracks.
  for (let i = 0; i < 90; i++) {
    const x0 = between(1130, W);
    const y0 = between(LEDGE_TOP, H);
    const lit = rand() < 0.4;
    ctx.strokeStyle = `rgba(${lit ? '120,100,170' : '0,0,0'},${between(0.1, 0.3).toFixed(3)})`;
    ctx.lineWidth = between(1, 2.5);
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    let xx = x0;
    let yy = y0;
    for (let k = 0; k < 6; k++) {
      xx += between(8, 36);
      yy += between(-12, 16);
      ctx.lineTo(xx, yy);
    }
    ctx.stroke();
  }
  // Light from the portal falling on the ledge where the beam meets it.
  ctx.globalCompositeOperation = 'lighter';
  const pool = ctx.createRadialGradient(PORTAL.x, LEDGE_TOP + 10, 6, PORTAL.x, LEDGE_TOP + 10, 300);
  pool.addColorStop(0, 'rgba(160,100,255,0.4)');
  pool.addColorStop(0.4, 'rgba(120,70,230,0.12)');
  pool.addColorStop(1, 'rgba(120,70,230,0)');
  ctx.fillStyle = pool;
  ctx.fillRect(PORTAL.x - 320, LEDGE_TOP - 100, 640, 420);
  ctx.restore();
  // Rim light along the top edge, brightest near the portal.
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  ctx.lineWidth = 2;
  for (let i = 1; i < pts.length; i++) {
    const [xa, ya] = pts[i - 1];
    const [xb, yb] = pts[i];
    if (yb > LEDGE_TOP + 70) continue;  // the cliff face stays unlit
    const near = Math.exp(-Math.pow((xb - PORTAL.x) / 380, 2));
    ctx.strokeStyle = `rgba(170,130,255,${(0.12 + 0.5 * near).toFixed(3)})`;
    ctx.beginPath();
    ctx.moveTo(xa, ya + 1);
    ctx.lineTo(xb, yb + 1);
    ctx.stroke();
  }
  ctx.restore();
  // Boulders and broken stones on the ledge, dark against the glow.
  for (const [bx, bw, bh] of [
    [1290, 90, 54],
    [1385, 50, 30],
    [1930, 120, 70],
    [2075, 80, 46],
    [1480, 40, 22],
    [1760, 56, 26],
  ]) {
    const base = LEDGE_TOP + 30;
    // An angular stone: a few corners at irregular heights.
    ctx.beginPath();
    ctx.moveTo(bx - bw / 2, base);
    ctx.lineTo(bx - bw * between(0.35, 0.5), base - bh * between(0.4, 0.7));
    ctx.lineTo(bx - bw * between(0.05, 0.2), base - bh);
    ctx.lineTo(bx + bw * between(0.15, 0.3), base - bh * between(0.7, 0.95));
    ctx.lineTo(bx + bw * between(0.4, 0.5), base - bh * between(0.25, 0.5));
    ctx.lineTo(bx + bw / 2, base);
    ctx.closePath();
    const g = ctx.createLinearGradient(bx - bw / 2, 0, bx + bw / 2, 0);
    const towards = bx < PORTAL.x ? 1 : 0;
    g.addColorStop(towards ? 0 : 1, '#0d0a15');
    g.addColorStop(towards ? 1 : 0, '#3a2d58');
    ctx.fillStyle = g;
    ctx.fill();
  }
  // A darker foreground rock in the lower right corner gives the ledge depth.
  fillRock(rockOutline(1500, W + 20, H - 120, 70, 19.3), '#1a1428');
}

// ---- finishing ---------------------------------------------------------------------------------
function paintSparks() {
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  for (let i = 0; i < 160; i++) {
    const a = rand() * Math.PI * 2;
    const d = PORTAL.r * between(0.5, 1.7);
    const x = PORTAL.x + Math.cos(a) * d;
    const y = PORTAL.y + Math.sin(a) * d * 0.9;
    if (y > LEDGE_TOP) continue;
    ctx.fillStyle = `rgba(200,160,255,${between(0.2, 0.7).toFixed(3)})`;
    ctx.beginPath();
    ctx.arc(x, y, between(0.8, 2.2), 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
}

function paintVignette() {
  // The left part stays dark: that is where the page's texts stand.
  const left = ctx.createLinearGradient(0, 0, W * 0.55, 0);
  left.addColorStop(0, 'rgba(6,5,10,0.75)');
  left.addColorStop(0.6, 'rgba(6,5,10,0.35)');
  left.addColorStop(1, 'rgba(6,5,10,0)');
  ctx.fillStyle = left;
  ctx.fillRect(0, 0, W, H);
  const v = ctx.createRadialGradient(W * 0.62, H * 0.48, H * 0.35, W * 0.55, H * 0.5, W * 0.75);
  v.addColorStop(0, 'rgba(0,0,0,0)');
  v.addColorStop(1, 'rgba(0,0,0,0.55)');
  ctx.fillStyle = v;
  ctx.fillRect(0, 0, W, H);
}

function paintGrain() {
  const img = ctx.getImageData(0, 0, W, H);
  const d = img.data;
  for (let i = 0; i < d.length; i += 4) {
    const n = (rand() - 0.5) * 6;
    d[i] = clamp(d[i] + n, 0, 255);
    d[i + 1] = clamp(d[i + 1] + n, 0, 255);
    d[i + 2] = clamp(d[i + 2] + n, 0, 255);
  }
  ctx.putImageData(img, 0, 0);
}

paintSky();
paintStars();
paintMoon();
paintMountains();
paintBeam();
paintPortal();
paintLedge();
paintCrystals();
paintSparks();
paintVignette();
paintGrain();
document.title = 'done';
