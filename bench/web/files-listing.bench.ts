// The file manager over a media library of 10,000 files: the page on the real harness in "pc",
// the library on a second harness in "peer". Reports the milliseconds from opening the window to
// its first rows, and from choosing the size column to the re-sorted first row, into
// build/bench/files-listing.json.
//
//   cd web && VELMORA_HARNESS=... npx vitest run --config vitest.bench.config.ts files-listing
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';

import { expect, test } from 'vitest';

import {
  kPeerIp,
  makeFilesWorld,
  openFilesPage,
  routePayload,
  scratchDir,
} from '../../tests/e2e/fixtures/files-world';
import { repoRoot } from '../../tests/e2e/fixtures/paths';

const kEntries = Number(process.env.FILES_BENCH_ENTRIES ?? 10_000);
const kRuns = 5;

test(`listing, sorting and rendering ${kEntries} entries`, async ({ skip }) => {
  const files = await makeFilesWorld();
  if (files === null) {
    skip('this machine refuses network namespaces');
    return;
  }
  try {
    const share = await scratchDir('bench');
    for (let n = 0; n < kEntries; n += 1) {
      await writeFile(join(share, `file-${String(n).padStart(5, '0')}.txt`), 'x'.repeat(n % 97));
    }
    await files.peer.call('start_media_server', { path: share, port: 18300 });
    const target = { name: 'bench', ip: kPeerIp, port: 18300, type: 'pc' };
    const route = `/file-browser?payload=${routePayload(target)}`;
    const firstRows: number[] = [];
    const resorts: number[] = [];
    for (let run = 0; run < kRuns; run += 1) {
      const started = Date.now();
      const { page, close } = await openFilesPage(files, route);
      try {
        const first = page.locator('.files-table tbody tr').first();
        await first.getByText('file-00000.txt').waitFor({ timeout: 60_000 });
        firstRows.push(Date.now() - started);
        const sorting = Date.now();
        // Twice: ascending by size, then descending (the largest first).
        await page.getByRole('button', { name: /^大小/ }).click();
        await page.getByRole('button', { name: /^大小/ }).click();
        await first.getByText('96 B', { exact: true }).waitFor({ timeout: 60_000 });
        resorts.push(Date.now() - sorting);
      } finally {
        await close();
      }
    }
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;
    const report = {
      entries: kEntries,
      runs: kRuns,
      firstRowsMs: firstRows,
      resortMs: resorts,
      medianFirstRowsMs: median(firstRows),
      medianResortMs: median(resorts),
    };
    const out = resolve(repoRoot, 'build/bench');
    await mkdir(out, { recursive: true });
    await writeFile(join(out, 'files-listing.json'), `${JSON.stringify(report, null, 2)}\n`);
    console.log(JSON.stringify(report));
    expect(firstRows).toHaveLength(kRuns);
  } finally {
    await files.stop();
  }
});
