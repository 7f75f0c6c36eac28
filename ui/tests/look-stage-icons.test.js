// The stage factor written to --fit, the context-menu suppression, and the icons' common frame.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import * as icons from '../src/components/Icon.jsx';
import { fitStage, suppressContextMenu } from '../src/stage/fitStage.js';

function fakeView(innerWidth, innerHeight) {
  const props = new Map();
  const scrolls = [];
  return {
    innerWidth,
    innerHeight,
    scrolls,
    props,
    document: { documentElement: { style: { setProperty: (k, v) => props.set(k, v) } } },
    scrollTo: (x, y) => scrolls.push([x, y]),
  };
}

describe('fitStage', () => {
  it.each([
    [1100, 640, '1'],
    [1097, 640, '1'], // 0.99727: within half a per cent
    [1100, 637, '1'],
    [1094, 640, String(1094 / 1100)], // 0.99454: drawn at that factor
    [1300, 640, '1'],
    [2200, 1280, '2'],
    [2200, 640, '1'],
    [800, 640, String(800 / 1100)],
    [1105.4, 644, '1'],
    [1106, 644, String(1106 / 1100)],
  ])('a %s x %s window gives --fit %s and scrolls to the origin', (w, h, fit) => {
    const view = fakeView(w, h);
    fitStage(view);
    expect(view.props.get('--fit')).toBe(fit);
    expect(view.scrolls).toEqual([[0, 0]]);
  });
});

describe('suppressContextMenu', () => {
  it('cancels the default action of every context-menu event on the document', () => {
    const listeners = [];
    suppressContextMenu({ addEventListener: (type, fn) => listeners.push([type, fn]) });
    expect(listeners.map(([type]) => type)).toEqual(['contextmenu']);
    let prevented = 0;
    listeners[0][1]({ preventDefault: () => prevented++ });
    expect(prevented).toBe(1);
  });
});

describe('icons', () => {
  const shapes = ['GearIcon', 'MinusIcon', 'CloseIcon', 'ShieldIcon', 'RetryIcon', 'AlertIcon'];

  it.each(shapes)('%s is a square stroked icon of the size asked for', (name) => {
    const html = renderToStaticMarkup(createElement(icons[name], { size: 15 }));
    const svg = html.match(/^<svg([^>]*)>/)[1];
    for (const attr of ['width="15"', 'height="15"', 'viewBox="0 0 24 24"', 'fill="none"',
      'stroke="currentColor"', 'stroke-width="1.8"', 'stroke-linecap="round"', 'stroke-linejoin="round"']) {
      expect(svg).toContain(attr);
    }
  });

  it('the gear has a centre circle of radius 3', () => {
    const html = renderToStaticMarkup(createElement(icons.GearIcon, { size: 14 }));
    expect(html).toContain('<circle cx="12" cy="12" r="3"></circle>');
  });
});
