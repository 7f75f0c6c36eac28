// The browser suites: each file drives the built page in Chromium.
import { defineConfig } from 'vitest/config';

export default defineConfig({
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
