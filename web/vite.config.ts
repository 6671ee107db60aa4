// Builds the web user interface into dist/: index.html, ONE script bundle (assets/index.js), the
// canvas path's drawing worker (assets/letterbox-worker.js), ONE style sheet (assets/index.css)
// and the images of public/; the shell embeds exactly these.
import { availableParallelism } from 'node:os';
import { fileURLToPath, URL } from 'node:url';

import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Fixed, unhashed names: the embedding generator and the page refer to them by path.
const kScriptBundle = 'assets/index.js';
const kStyleSheet = 'assets/index.css';
// A worker of its own script file: the page's policy allows scripts of its own origin only.
const kWorkerScript = 'assets/letterbox-worker.js';

// Fails the build when anything besides the one bundle and the one style sheet would be emitted
// (a dynamic import, a second CSS chunk, an image imported from code): images belong in public/.
function singleBundleGuard(): Plugin {
  return {
    name: 'velmora-single-bundle-guard',
    apply: 'build',
    generateBundle(_options, bundle) {
      const emitted = Object.keys(bundle).filter((name) => name !== 'index.html');
      const expected = [kScriptBundle, kStyleSheet, kWorkerScript];
      const unexpected = emitted.filter((name) => !expected.includes(name));
      if (unexpected.length > 0 || !emitted.includes(kScriptBundle)) {
        this.error(
          `the build must emit only ${expected.join(', ')} besides index.html; ` +
            `got ${emitted.join(', ')} (put images in public/ and avoid dynamic imports)`,
        );
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), singleBundleGuard()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  worker: {
    format: 'es',
    rolldownOptions: { output: { codeSplitting: false, entryFileNames: kWorkerScript } },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    // Small files referenced from CSS are inlined rather than emitted as extra assets.
    assetsInlineLimit: 64 * 1024,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: kScriptBundle,
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? kStyleSheet
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['./src/testing/setup-tests.ts'],
    restoreMocks: true,
    // A file's time is mostly its page environment's set-up: one worker per core, where Vitest
    // keeps one core free and so ran one file at a time on two cores.
    maxWorkers: Math.max(2, availableParallelism()),
    // A bound for a test that never ends: run beside ctest on two cores (test.sh), a unit test
    // has taken over 5 s, Vitest's default.
    testTimeout: 60_000,
  },
});
