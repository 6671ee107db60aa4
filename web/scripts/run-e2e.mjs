// Runs the browser tests of tests/e2e/ with Vitest (vitest.e2e.config.ts). Until the harness
// program is built it skips them, saying so, so that `npm run check` stays usable without it.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = fileURLToPath(new URL('..', import.meta.url));
const repoRoot = resolve(webDir, '..');
const harness =
  process.env.VELMORA_HARNESS ?? resolve(repoRoot, 'build/tests/harness/velmoracast_ipc_harness');
const chromium = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

if (!existsSync(harness)) {
  console.log(
    `e2e: SKIPPED, the harness program ${relative(repoRoot, harness)} is not built ` +
      '(scripts/build.sh builds it; VELMORA_HARNESS names another path)',
  );
  process.exit(0);
}
if (!existsSync(chromium)) {
  console.error(`e2e: ${chromium} is missing (scripts/install-deps.sh installs chromium)`);
  process.exit(1);
}

const vitest = resolve(webDir, 'node_modules/vitest/vitest.mjs');
const result = spawnSync(
  process.execPath,
  [vitest, 'run', '--config', 'vitest.e2e.config.ts', ...process.argv.slice(2)],
  { cwd: webDir, stdio: 'inherit', env: { ...process.env, VELMORA_HARNESS: harness } },
);
process.exit(result.status ?? 1);
