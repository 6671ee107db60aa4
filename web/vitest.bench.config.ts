// Vitest as the runner of the page measurements in bench/web/ (never part of `npm run check`):
//   npx vitest run --config vitest.bench.config.ts
import { fileURLToPath, URL } from 'node:url';

import { defineConfig } from 'vitest/config';

const fromWeb = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  resolve: {
    alias: { 'playwright-core': fromWeb('./node_modules/playwright-core/index.mjs') },
  },
  test: {
    dir: fromWeb('../bench/web'),
    include: ['**/*.bench.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 120_000,
  },
});
