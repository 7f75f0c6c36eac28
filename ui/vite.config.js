import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The application version has one record, the CMake project's version; the page reads it from
// there so that the footer can never disagree with the program. A CMake build hands over the
// version it compiles into the program (a demo or test build may state another one) in the file
// named by NIMBRA_VERSION_FILE.
const cmakeLists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const versionFile = process.env.NIMBRA_VERSION_FILE;
const version = versionFile
  ? readFileSync(versionFile, 'utf8').trim()
  : /project\(\s*\S+\s+VERSION\s+([0-9][0-9A-Za-z.+-]*)/.exec(cmakeLists)?.[1];
if (!version) throw new Error('no project VERSION in CMakeLists.txt');

export default defineConfig({
  define: { __NIMBRA_VERSION__: JSON.stringify(version) },
  // JSX through esbuild's automatic runtime (react/jsx-runtime); no React plugin needed.
  esbuild: { jsx: 'automatic' },
  // The browser suites run on their own (npm run test:browser). No test here waits on anything but
  // its own promises; the limit only catches one that hangs, and stays far above what the
  // heaviest (the fill's many frames) takes on a machine loaded many times over.
  test: { exclude: ['**/node_modules/**', 'tests/browser/**'], testTimeout: 60000 },
  build: {
    assetsDir: 'assets',
    // Fonts and the picture stay files of their own, never inlined into the stylesheet.
    assetsInlineLimit: 0,
    // No inline script is allowed by the page's content security policy, and the web view
    // supports module preloading natively.
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      output: {
        // The folder picker's chunk is named "index"; every other chunk after its module.
        chunkFileNames: (chunk) =>
          chunk.name === 'dialog' ? 'assets/index-[hash].js' : 'assets/[name]-[hash].js',
      },
    },
  },
});
