import { defineConfig } from 'vite';

export default defineConfig({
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
