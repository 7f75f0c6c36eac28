// Whether the player asked the system for less motion. A page that cannot evaluate media
// queries (no matchMedia, or one that throws) is treated as not asking.
export function prefersReducedMotion(view = globalThis.window) {
  try {
    return Boolean(view?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches);
  } catch {
    return false;
  }
}
