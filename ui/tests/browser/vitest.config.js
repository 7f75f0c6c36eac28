// The browser suites: each file drives the built page in Chromium.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Vite's cache beside the page's own packages, not among the tests.
  cacheDir: new URL('../../node_modules/.vite/browser', import.meta.url).pathname,
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['**/*.test.js'],
    globalSetup: ['./globalSetup.js'],
    testTimeout: 30000,
    hookTimeout: 60000,
    // One Chromium per file; files take turns so that a loaded machine starves none of them.
    fileParallelism: false,
  },
});
