// One GStreamer plug-in registry for every back end the browser tests start. Each harness has a
// HOME of its own, so without it each one scans all plug-ins again before its first pipeline and
// once more in its background cache scan: one to several seconds of a busy machine's CPU per
// file, spent inside the start budgets the pages wait on.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { harnessPath } from './fixtures/paths';

const run = promisify(execFile);

export default async function setup(): Promise<() => Promise<void>> {
  const folder = await mkdtemp(join(tmpdir(), 'velmora-e2e-gst-'));
  const registry = join(folder, 'registry.bin');
  // The harness's own scan mode, so the registry is written with the plug-in folders and
  // scanner a harness sets up and none of them finds it out of date.
  await run(harnessPath, ['--gst-scan-only'], {
    env: { ...process.env, VELMORA_GST_SCAN_ONLY: '1', VELMORA_GST_SCAN_ONLY_REGISTRY: registry },
  });
  // Read by fixtures/harness.ts in the workers, which inherit this environment.
  process.env.VELMORA_E2E_GST_REGISTRY = registry;
  return async () => {
    await rm(folder, { recursive: true, force: true });
  };
}
