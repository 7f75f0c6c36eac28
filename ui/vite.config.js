import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const corePath = fileURLToPath(new URL('./src/shell/core.js', import.meta.url));

// Until the shell's page-side command interface (src/shell/core.js) is in the tree, build the
// page with a stand-in whose every call fails, so the rest of the pipeline can be built and
// served. Remove once core.js exists.
const missingCore = {
  name: 'nimbra-missing-core',
  load(id) {
    if (id !== corePath || existsSync(corePath)) return null;
    return [
      "export function invoke(cmd) { return Promise.reject(`${cmd}: the shell's command interface is not built in`); }",
      'export class Channel { constructor(onmessage) { this.onmessage = onmessage; } }',
    ].join('\n');
  },
  resolveId(source, importer) {
    if (!importer || !/(^|\/)core\.js$/.test(source)) return null;
    const path = fileURLToPath(new URL(source, `file://${importer}`));
    return path === corePath && !existsSync(corePath) ? corePath : null;
  },
};

export default defineConfig({
  plugins: [missingCore],
  // JSX through esbuild's automatic runtime (react/jsx-runtime); no React plugin needed.
  esbuild: { jsx: 'automatic' },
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
