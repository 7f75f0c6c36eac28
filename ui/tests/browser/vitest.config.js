// The browser suites: each file drives the built page in Chromium.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Vite's cache beside the page's own packages, not among the tests.
  cacheDir: new URL('../../node_modules/.vite/browser', import.meta.url).pathname,
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['**/*.test.js'],
    globalSetup: ['./globalSetup.js'],
    // Limits that only catch a test that hangs: a test is a few short steps, each waiting on its
    // event and bounded by the harness's STEP_MS, and takes seconds even on a machine loaded
    // many times over.
    testTimeout: 120000,
    hookTimeout: 120000,
    // One Chromium per file; files take turns so that a loaded machine starves none of them.
    fileParallelism: false,
  },
});
