// Vitest as the runner of the browser tests in tests/e2e/ (playwright-core has no runner of its
// own). The tests live outside web/, so the packages they import are resolved from here.
import { availableParallelism } from 'node:os';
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
    globalSetup: [fromWeb('../tests/e2e/global-setup.ts')],
    // Each file starts its own harness, browser and namespaces, and its ports are its
    // namespaces' own; a file waits on them most of its time, but its pages and pipelines load
    // a core at their peaks: one file per core, two at least and three at most.
    fileParallelism: true,
    maxWorkers: Math.max(2, Math.min(3, availableParallelism())),
    // Limits bound a step that never comes: a loaded machine makes the pages slower, and every
    // wait is on what a page shows, so a limit is never what a passing test relies on.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
    expect: { poll: { timeout: 20_000 } },
  },
});
