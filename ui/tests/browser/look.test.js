// The page's look in Chromium: the stage fitted to the window, the places of its layers, text cut
// to one line or two, no context menu, the canvases' backing stores, and every text drawn in the
// page's own fonts.
import { describe, expect, it } from 'vitest';
import { pageSuite } from './harness.js';

const open = pageSuite();

const GIB = 1073741824;
const LONG_DIR = `/home/player/${'very-long-folder-name/'.repeat(12)}NIMBRA`;
const report = (fields) => ({ dir: '/home/p/Games/NIMBRA', hasGame: false, freeBytes: 50 * GIB, problem: null, warning: null, ...fields });
const NOTES = [
  {
    id: 'n1',
    created: '2026-12-10T09:30:00Z',
    title: 'Winter Festival',
    intro: 'Snow falls on Aldmere — “the festival” runs until January 6…',
    sections: [
      { name: 'New', items: ['The Frostbound Sanctum, a raid for eight players.'] },
      { name: 'Fixes', items: ['The map no longer flickers.'] },
      { name: 'Known issues', items: ['Tooltips · sometimes in English.'] },
    ],
  },
];

const load = (auto = {}) => open({ auto });

const box = (page, selector) =>
  page.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  }, selector);

// A page that shows every layer at once: notes, the bar in its error phase, the toast (a failed
// Open) and the Settings dialog.
// `options`: FakePage.open's other options (a fake clock).
async function everyLayer(options = {}) {
  const page = await open({
    ...options,
    auto: {
      patch_notes: ['+', NOTES],
      game_folder: ['+', report({ hasGame: true })],
      cancel_update: ['+', null],
    },
  });
  const run = await page.call('start_update');
  await page.fail(run, 'A file is missing on the patch server: http://127.0.0.1/dev/manifest-linux.json');
  await page.page.waitForSelector('.em');
  await page.press('.tb .ib[title="Settings"]');
  await page.page.waitForSelector('.modal');
  return page;
}

// The shell paints without the compositor, which alone draws backdrop filters: what lies under
// the scrim is blurred by filters of its own, and only while a dialog shows.
it('under a dialog the ground, the hero, the notes and the bar are blurred, the title bar not', async () => {
  const page = await everyLayer();
  const blurs = () =>
    page.page.evaluate(() =>
      Object.fromEntries(
        ['.ground-blur', '.hero', '.notes', '.bar', '.tb', '.scrim'].map((s) => {
          const style = getComputedStyle(document.querySelector(s));
          return [s, style.display === 'none' ? 'hidden' : style.filter + ' ' + style.backdropFilter];
        }),
      ),
    );
  const blurred = 'blur(3px) none';
  expect(await blurs()).toEqual({
    '.ground-blur': blurred,
    '.hero': blurred,
    '.notes': blurred,
    '.bar': blurred,
    '.tb': 'none none',
    '.scrim': 'none none',
  });
  await page.press('.mh .c');
  await page.waitCount('.scrim', 0);
  const after = await page.page.evaluate(() =>
    ['.ground-blur', '.hero', '.notes', '.bar'].map((s) => {
      const style = getComputedStyle(document.querySelector(s));
      return style.display === 'none' ? 'hidden' : style.filter;
    }),
  );
  expect(after).toEqual(['hidden', 'none', 'none', 'none']);
});

describe('the stage fits the window', () => {
  it.each([
    // window          --fit                  the stage's box in the window
    [1100, 640, '1', { x: 0, y: 0, w: 1100, h: 640 }],
    [1097, 640, '1', { x: -1.5, y: 0, w: 1100, h: 640 }],
    [1094, 640, String(1094 / 1100), { x: 0, y: (640 - (640 * 1094) / 1100) / 2, w: 1094, h: (640 * 1094) / 1100 }],
    [1300, 640, '1', { x: 100, y: 0, w: 1100, h: 640 }],
    [2200, 1280, '2', { x: 0, y: 0, w: 2200, h: 1280 }],
  ])('at %s x %s: --fit %s', async (width, height, fit, want) => {
    const page = await load({ game_folder: ['+', report()] });
    await page.page.setViewportSize({ width, height });
    await page.waitDom((f) => document.documentElement.style.getPropertyValue('--fit') === f, fit, `--fit ${fit}`);
    const got = await box(page, '.win');
    for (const k of ['x', 'y', 'w', 'h']) expect(got[k]).toBeCloseTo(want[k], 1);
    expect(await page.page.evaluate(() => [window.scrollX, window.scrollY])).toEqual([0, 0]);
    // The star dust keeps its stage size and is stretched with the stage.
    expect(await page.page.evaluate(() => [fx.width, fx.height])).toEqual([1100, 640]);
  });

  // The shell paints the page in software; a canvas on the GPU would be read back for every
  // frame of the fill that repaints the part of it under the fill.
  it('every canvas of the ready screen is kept in memory, none on the GPU', async () => {
    const page = await load({ game_folder: ['+', report({ hasGame: true })] });
    await page.answer(await page.call('start_update'), '1.4.2');
    await page.page.waitForSelector('.play:not(.dis) canvas');
    const canvases = await page.page.evaluate(() =>
      [...document.querySelectorAll('canvas')].map((c) => [
        c.id || c.className || c.parentElement.className,
        c.getContext('2d').getContextAttributes().willReadFrequently,
      ]),
    );
    expect(canvases).toEqual([
      ['fx', true],
      ['glow', true],
      ['shape fill', true],
    ]);
  });

  it.each([
    [1100, 640, [470, 94]],
    [2200, 1280, [940, 188]],
  ])('the fill measures the button on the screen: in a %s x %s window, %j', async (width, height, backing) => {
    const page = await load({ game_folder: ['+', report({ hasGame: true })] });
    await page.page.setViewportSize({ width, height });
    await page.waitDom((w) => document.querySelector('.win').getBoundingClientRect().width === w, width, 'the stage fitted');
    await page.answer(await page.call('start_update'), '1.4.2');
    await page.page.waitForSelector('.play:not(.dis) canvas');
    const canvas = await page.page.evaluate(() => {
      const c = document.querySelector('.fill canvas');
      return [c.width, c.height];
    });
    expect(canvas).toEqual(backing);
  });
});

describe('the layers at fit 1', () => {
  it('stand where the stage puts them, in their stacking order', async () => {
    // The page's clock stands still: the toast stays while the boxes are read.
    const page = await everyLayer({ clock: 'paused' });
    await page.page.locator('.mh + .sr .b', { hasText: 'Open' }).click();
    await page.fail(await page.call('open_game_folder'), 'Could not open the folder.');
    await page.page.waitForSelector('.toast');
    await page.still();

    const got = {};
    for (const s of ['.tb', '.hero', '.notes', '.bar', '.scrim', '.modal', '.toast', '#fx']) got[s] = await box(page, s);
    const round = (b) => Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v * 10) / 10]));
    const modal = got['.modal'];
    const toast = got['.toast'];
    expect({
      '.tb': round(got['.tb']),
      '.hero': { x: got['.hero'].x, y: got['.hero'].y },
      '.notes': round(got['.notes']),
      '.bar': round(got['.bar']),
      '.scrim': round(got['.scrim']),
      '.modal': { cx: modal.x + modal.w / 2, cy: modal.y + modal.h / 2, w: modal.w },
      '.toast': { cx: toast.x + toast.w / 2, bottom: toast.y + toast.h },
      '#fx': round(got['#fx']),
    }).toEqual({
      '.tb': { x: 0, y: 0, w: 1100, h: 38 },
      '.hero': { x: 44, y: 84 },
      '.notes': { x: 44, y: 176, w: 430, h: 348 },
      '.bar': { x: 0, y: 548, w: 1100, h: 92 },
      '.scrim': { x: 0, y: 38, w: 1100, h: 602 },
      '.modal': { cx: 550, cy: 339, w: 500 },
      '.toast': { cx: 550, bottom: 532 },
      '#fx': { x: 0, y: 0, w: 1100, h: 640 },
    });

    // What a press meets at a point: the toast above the dialog, the title bar above the scrim,
    // the scrim above the notes.
    const topAt = (x, y) => page.page.evaluate(([px, py]) => {
      const hit = document.elementFromPoint(px, py);
      return ['.toast', '.modal', '.scrim', '.tb', '.notes', '.bar'].find((s) => hit.closest(s)) ?? hit.tagName;
    }, [x, y]);
    expect(await topAt(toast.x + toast.w / 2, toast.y + toast.h / 2)).toBe('.toast');
    expect(await topAt(550, 339)).toBe('.modal');
    expect(await topAt(990, 19)).toBe('.tb');
    expect(await topAt(100, 300)).toBe('.scrim');
  });

  it('the launcher-update dialog is 420 wide on the same centre', async () => {
    const page = await load({
      check_launcher_update: ['+', { version: '0.2.0', currentVersion: '0.1.11', notes: 'Faster start.\nNew look.' }],
    });
    await page.page.waitForSelector('.modal.ask');
    await page.still();
    const m = await box(page, '.modal.ask');
    expect({ cx: m.x + m.w / 2, cy: m.y + m.h / 2, w: m.w }).toEqual({ cx: 550, cy: 339, w: 420 });
  });
});

describe('the play column', () => {
  const COLUMN = { x: 824, right: 1064, y: 565, h: 73 };
  const OFFER = { version: '0.2.0', currentVersion: '0.1.11', notes: '' };
  // Each phase of the bar, reached from a fresh page; `shown` is a selector that only that phase
  // draws, so the box is read once the phase stands.
  const phases = [
    ['starting', {}, async () => {}, '.playcol .play.dis'],
    ['starting after a failed folder check', { game_folder: ['-', 'Cannot read the settings.'] }, async () => {}, '.toast'],
    ['behind the launcher offer', { check_launcher_update: ['+', OFFER] }, async () => {}, '.modal.ask'],
    [
      'launcher',
      { check_launcher_update: ['+', OFFER] },
      async (page) => page.press('.modal.ask .sec'),
      '.bar .info.pr .track',
    ],
    ['setup', { game_folder: ['+', report()] }, async () => {}, '.bar .info.setup'],
    ['updating', { game_folder: ['+', report({ hasGame: true })] }, async () => {}, '.bar .info.pr .track'],
    [
      'ready',
      { game_folder: ['+', report({ hasGame: true })] },
      async (page) => page.answer(await page.call('start_update'), '1.4.2'),
      '.bar .ver',
    ],
    [
      'error',
      { game_folder: ['+', report({ hasGame: true })] },
      async (page) => page.fail(await page.call('start_update'), 'A file is missing on the patch server.'),
      '.bar .ghost',
    ],
  ];

  // Right edge 1064: the bar's right padding of 36; the status area from 44 to 28 short of it
  // (the error block's buttons stand between the two). The column's place is the same in every
  // phase. The page's clock stands still, so the toast of a failed folder check stays.
  it.each(phases)('stands at the bar\u2019s right end, the status area filling the width left of it: %s', async (name, auto, reach, shown) => {
    const page = await open({ clock: 'paused', auto });
    await reach(page);
    await page.page.waitForSelector(shown);
    await page.still();
    const column = await box(page, '.playcol');
    const info = (await page.page.locator('.bar .info').count()) ? await box(page, '.bar .info') : null;
    const withInfo = !name.startsWith('starting') && name !== 'behind the launcher offer';
    expect({
      column: { x: column.x, right: column.x + column.w, y: column.y, h: column.h },
      play: (await box(page, '.playcol .play')).x,
      info: info && { x: info.x, right: name === 'error' ? null : info.x + info.w },
    }).toEqual({
      column: COLUMN,
      play: 824,
      info: withInfo ? { x: 44, right: name === 'error' ? null : 796 } : null,
    });
  });
});

describe('text that does not fit', () => {
  // One line, cut with an ellipsis: taller content would show as a second line box.
  const oneLineCut = (page, selector) =>
    page.page.evaluate((s) => {
      const el = document.querySelector(s);
      const css = getComputedStyle(el);
      return {
        cut: el.scrollWidth > el.clientWidth,
        ellipsis: css.textOverflow,
        wraps: css.whiteSpace !== 'nowrap',
        lines: Math.round(el.getBoundingClientRect().height / parseFloat(css.lineHeight || '0') || 1),
        text: el.textContent,
      };
    }, selector);

  it('a long folder path stays on one line with an ellipsis, in the set-up panel and in Settings', async () => {
    const warning = `This folder is synced: ${'every file would be uploaded again and again, '.repeat(6)}`;
    const page = await load({ game_folder: ['+', report({ dir: LONG_DIR, warning })] });
    await page.page.waitForSelector('.setup .note.warn');
    for (const selector of ['.setup .fld .v', '.setup .note .t']) {
      const got = await oneLineCut(page, selector);
      expect(got, selector).toMatchObject({ cut: true, ellipsis: 'ellipsis', wraps: false });
    }
    expect((await oneLineCut(page, '.setup .fld .v')).text).toBe(LONG_DIR);
    // The set-up panel's entry animation moves it by fractions of a pixel: measure it at rest.
    await page.still();
    const field = await box(page, '.setup .fld');
    expect(field.h).toBe(30);
    expect(field.w).toBeLessThanOrEqual(620);

    await page.press('.tb .ib[title="Settings"]');
    await page.page.waitForSelector('.modal .fld .v');
    const inSettings = await oneLineCut(page, '.modal .fld .v');
    expect(inSettings).toMatchObject({ cut: true, ellipsis: 'ellipsis', wraps: false, text: LONG_DIR });
    await page.still();
    expect((await box(page, '.modal .fld')).h).toBe(34);
  });

  it('a long error shows two lines, a long file name one', async () => {
    const long = `The update stopped unexpectedly: ${'a detail that goes on and on '.repeat(20)}`;
    const page = await load({ game_folder: ['+', report({ hasGame: true })] });
    const run = await page.call('start_update');
    const file = `Data/${'deeply/nested/'.repeat(20)}world.pak`;
    await page.send(run, 0, { stage: 'downloading', doneBytes: 1, totalBytes: 2, doneFiles: 0, totalFiles: 1, file, bytesPerSec: 1 });
    await page.waitText('.pr .sub .f', file);
    expect(await oneLineCut(page, '.pr .sub .f')).toMatchObject({ cut: true, ellipsis: 'ellipsis', wraps: false });

    await page.fail(run, long);
    await page.page.waitForSelector('.em .et');
    const clamp = await page.page.evaluate(() => {
      const el = document.querySelector('.em .et');
      const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
      return { lines: el.getBoundingClientRect().height / lineHeight, hidden: el.scrollHeight > el.clientHeight, text: el.textContent };
    });
    expect(clamp.lines).toBeCloseTo(2, 1);
    expect(clamp.hidden).toBe(true);
    expect(clamp.text).toBe(long);
    expect(await page.page.getAttribute('.em', 'title')).toBe(long);
  });
});

describe('pointer and motion', () => {
  it('a right click anywhere opens no menu', async () => {
    const page = await load({ game_folder: ['+', report()] });
    await page.page.waitForSelector('.setup');
    await page.page.evaluate(() => {
      window.__menus = [];
      // Registered after the page's own listener, so it sees the event as the page left it.
      document.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    for (const [x, y] of [[600, 19], [200, 120], [300, 590], [900, 300]]) {
      await page.page.mouse.click(x, y, { button: 'right' });
    }
    expect(await page.page.evaluate(() => window.__menus)).toEqual([true, true, true, true]);
  });

  it('the blurred ground behind the notes and the bar holds the star dust of the fx layer', async () => {
    const page = await load({ patch_notes: ['+', NOTES] });
    await page.page.waitForSelector('.notes');
    // Lent just after the first frame.
    await page.waitDom(() => getComputedStyle(document.documentElement).getPropertyValue('--stars').trim() !== '', null, 'the star dust lent');
    const got = await page.page.evaluate(() => ({
      stars: getComputedStyle(document.documentElement).getPropertyValue('--stars').trim(),
      fx: document.getElementById('fx').toDataURL(),
      notes: getComputedStyle(document.querySelector('.notes'), '::before').backgroundImage,
      bar: getComputedStyle(document.querySelector('.bar'), '::before').backgroundImage,
    }));
    expect(got.stars).toBe(`url(${got.fx})`);
    for (const copy of [got.notes, got.bar]) expect(copy.startsWith(`url("${got.fx}")`)).toBe(true);
  });

  it('with reduced motion the enabled PLAY shows one still frame of the fill', async () => {
    const page = await load({ game_folder: ['+', report({ hasGame: true })] });
    await page.page.emulateMedia({ reducedMotion: 'reduce' });
    await page.answer(await page.call('start_update'), '1.4.2');
    await page.page.waitForSelector('.play:not(.dis) canvas');
    const pixels = () =>
      page.page.evaluate(() => {
        const c = document.querySelector('.fill canvas');
        return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data.filter((_, i) => i % 97 === 0)).join();
      });
    await page.waitFrame(
      () => {
        const c = document.querySelector('.fill canvas');
        return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v) => v > 0);
      },
      null,
      'the still frame',
    );
    const first = await pixels();
    // The fill draws on animation frames: a moving one would have drawn anew in each of these.
    await page.page.evaluate(
      () =>
        new Promise((resolve) => {
          let frames = 0;
          const step = () => (++frames === 24 ? resolve() : requestAnimationFrame(step));
          requestAnimationFrame(step);
        }),
    );
    expect(await pixels()).toBe(first);
  });

  it('the gear reaches 1 unit from the edges of its box, round a centre circle of radius 3', async () => {
    const page = await load();
    const gear = await page.page.evaluate(() => {
      const svg = document.querySelector('.tb .ib[title="Settings"] svg');
      const b = svg.querySelector('path').getBBox();
      const c = svg.querySelector('circle');
      return { x: b.x, y: b.y, w: b.width, h: b.height, r: c.r.baseVal.value, size: svg.getAttribute('width') };
    });
    expect(gear.x).toBeCloseTo(1, 2);
    expect(gear.y).toBeCloseTo(1, 2);
    expect(gear.w).toBeCloseTo(22, 2);
    expect(gear.h).toBeCloseTo(22, 2);
    expect([gear.r, gear.size]).toEqual([3, '14']);
  });
});

describe('fonts', () => {
  // Asks the browser which font drew each element's own text: every text is Inter or Cinzel
  // from the page's assets, apart from the monospace folder paths and file names.
  async function fallbacks(page) {
    await page.page.evaluate(() => document.fonts.ready);
    const cdp = await page.context.newCDPSession(page.page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'body *' });
    // Every element asked at once: one walk costs a few round trips, not a few per element.
    const seen = await Promise.all(
      nodeIds.map(async (nodeId) => {
        const { node } = await cdp.send('DOM.describeNode', { nodeId, depth: 1 });
        const ownText = (node.children ?? []).some((c) => c.nodeType === 3 && c.nodeValue.trim());
        if (!ownText || ['SCRIPT', 'STYLE'].includes(node.nodeName)) return null;
        const { computedStyle } = await cdp.send('CSS.getComputedStyleForNode', { nodeId });
        const family = computedStyle.find((p) => p.name === 'font-family').value;
        if (family.startsWith('ui-monospace')) return null;
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        return fonts
          .filter((f) => !f.isCustomFont || !/^(Inter|Cinzel)/.test(f.familyName))
          .map((f) => `${node.nodeName}.${node.attributes?.[1] ?? ''}: ${f.familyName}`);
      }),
    );
    await cdp.detach();
    const checked = seen.filter((wrongHere) => wrongHere !== null);
    return { wrong: checked.flat(), checked: checked.length };
  }

  // Each screen from a fresh page that shows every layer: the error block, notes, Settings and a
  // toast; then a run from Settings (progress with its dashes), then its answer (the ready line
  // with its dot). The page's time stands still, so the toast stays however long the walk takes.
  it.each([
    ['the error block, notes, Settings and toast', 0],
    ['the progress panel', 1],
    ['the ready line', 2],
  ])('every text of %s is drawn in Inter or Cinzel', async (_, steps) => {
    const page = await everyLayer({ clock: 'paused' });
    await page.page.locator('.mh + .sr .b', { hasText: 'Open' }).click();
    await page.fail(await page.call('open_game_folder'), 'Could not open “the folder” — try again…');
    await page.page.waitForSelector('.toast');
    if (steps >= 1) {
      await page.page.locator('.modal .ghost').first().click();
      const run = await page.call('start_update', 1);
      await page.page.waitForSelector('.pr .track');
      if (steps >= 2) {
        await page.answer(run, '1.4.2');
        await page.page.waitForSelector('.ver');
      }
    }
    const { wrong, checked } = await fallbacks(page);
    expect(wrong).toEqual([]);
    expect(checked).toBeGreaterThan(steps === 0 ? 25 : 0);
  });

  it('every text of the set-up panel is drawn in Inter or Cinzel', async () => {
    const setup = await load({ game_folder: ['+', report({ warning: 'OneDrive syncs this folder: it would upload the whole game (6+ GB). Choose a folder outside OneDrive.' })] });
    await setup.page.waitForSelector('.setup .note.warn');
    expect((await fallbacks(setup)).wrong).toEqual([]);
  });
});
