// The stage is designed at 1100 x 640 and scaled as a whole into the window; the stylesheet
// reads the factor from --fit on the root element.

const DESIGN_WIDTH = 1100;
const DESIGN_HEIGHT = 640;

export function fitStage(view = window) {
  const f = Math.min(view.innerWidth / DESIGN_WIDTH, view.innerHeight / DESIGN_HEIGHT);
  // A window within half a per cent of the design size draws at exactly 1, so text is not
  // resampled for a border a window manager took away.
  const value = Math.abs(f - 1) < 0.005 ? '1' : String(f);
  view.document.documentElement.style.setProperty('--fit', value);
  // Focus or an anchor may have scrolled the hidden-overflow root; the stage must stay put.
  view.scrollTo(0, 0);
}

export function suppressContextMenu(doc = document) {
  doc.addEventListener('contextmenu', (event) => event.preventDefault());
}
