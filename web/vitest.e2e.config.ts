// Vitest as the runner of the browser tests in tests/e2e/ (playwright-core has no runner of its
// own). The tests live outside web/, so the packages they import are resolved from here.
import { fileURLToPath, URL } from 'node:url';

import { defineConfig } from 'vitest/config';

const fromWeb = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  resolve: {
    alias: { 'playwright-core': fromWeb('./node_modules/playwright-core/index.mjs') },
  },
  test: {
    dir: fromWeb('../tests/e2e'),
    include: ['**/*.test.ts'],
    environment: 'node',
    // Each file starts its own harness and browser; run them one after another on small CI.
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
    teardownTimeout: 15_000,
  },
});
