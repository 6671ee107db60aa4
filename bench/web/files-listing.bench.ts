// The file manager over a media library of 10,000 files: the page on the real harness in "pc",
// the library on a second harness in "peer", in Chromium. Reports into
// build/bench/files-listing.json, per run and as medians:
//  - firstRowsMs: from opening the window to its first rows (wall clock, connection included);
//  - afterListingMs: from the listing's last byte (the page's resource timing) to the frame that
//    shows the first rows;
//  - selectMs, rangeMs, toggleMs, sortAscMs, sortDescMs: from a click (a row; Shift on the last
//    row, which selects all 10,000; Ctrl on another; the size column twice) to the frame that
//    shows its effect, measured in the page;
//  - domRows: the table's rows in the document once the first rows show.
//
// FILES_BENCH_RATE (a tc rate such as "200mbit") shapes the peer's link to that rate, so that the
// listing comes in over time as from a LAN rather than in one burst over the veth pair.
//
// FILES_BENCH_WEB (a folder such as web/dist, from web/) serves the page's own files from there
// instead of from the harness's build, so that a built page can be measured without building the
// harness; the route goes once the page has loaded, before its listing is asked for.
//
// With FILES_BENCH_TRACE=1 each run's browser is traced from opening the window to the frame of its
// first rows (build/bench/files-listing-trace-N.json, for Chromium's performance panel): the main
// thread's tasks with the stacks of forced layouts, the script's samples and the loading events,
// which show what runs between the listing's last byte and that frame. The tracing costs time too.
//
// With FILES_BENCH_PROFILE=1 the first run's page is profiled from its latest listing request to
// its first rows (build/bench/files-listing.cpuprofile, for Chromium's performance panel) and over
// the first sort: the functions with the most own time printed.
//
//   cd web && VELMORA_HARNESS=... npx vitest run --config vitest.bench.config.ts files-listing
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import type { Page } from 'playwright-core';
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
const kRuns = Number(process.env.FILES_BENCH_RUNS ?? 5);
const kProfile = process.env.FILES_BENCH_PROFILE === '1';
const kTrace = process.env.FILES_BENCH_TRACE === '1';
const kTraceCategories = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.stack',
  'disabled-by-default-v8.cpu_profiler',
  'loading',
  'toplevel',
  'v8.execute',
];
const kRate = process.env.FILES_BENCH_RATE ?? '';
const kWeb =
  process.env.FILES_BENCH_WEB === undefined ? undefined : resolve(process.env.FILES_BENCH_WEB);
const kLibraryPort = 18300;
// A click may wait that long for the page before this change's rendering of every row.
const kSlow = { timeout: 300_000 };

type CpuProfile = {
  nodes: {
    id: number;
    callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number };
  }[];
  samples: number[];
  timeDeltas: number[];
};

// The functions with the most own time, in milliseconds.
function ownTimes(profile: CpuProfile, count: number): string[] {
  const frames = new Map(profile.nodes.map((node) => [node.id, node.callFrame]));
  const own = new Map<string, number>();
  profile.samples.forEach((id, index) => {
    const frame = frames.get(id)!;
    const where = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}:${frame.columnNumber + 1}`;
    own.set(where, (own.get(where) ?? 0) + profile.timeDeltas[index]! / 1000);
  });
  return [...own]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([where, ms]) => `${ms.toFixed(1).padStart(8)} ms  ${where}`);
}

type Marks = {
  firstRowsAt: number | null;
  clicks: { at: number; painted: number | null }[];
};

// In the page, before its scripts: when the first rows and each click's effect are on screen. A
// task posted from a frame's animation callbacks runs once that frame is painted.
function recordPaints(): void {
  const marks: Marks = { firstRowsAt: null, clicks: [] };
  (window as unknown as { __benchMarks: Marks }).__benchMarks = marks;
  performance.setResourceTimingBufferSize(100_000);
  const afterPaint = (done: (at: number) => void) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now());
      channel.port2.postMessage(null);
    });
  const rows = new MutationObserver(() => {
    const first = document.querySelector('.files-table tbody tr');
    if (first?.textContent?.includes('file-00000.txt') === true) {
      rows.disconnect();
      afterPaint((at) => {
        marks.firstRowsAt = at;
      });
    }
  });
  rows.observe(document, { childList: true, subtree: true, characterData: true });
  window.addEventListener(
    'click',
    () => {
      const click: Marks['clicks'][number] = { at: performance.now(), painted: null };
      marks.clicks.push(click);
      afterPaint((at) => {
        click.painted = at;
      });
    },
    true,
  );
}

const marksOf = (page: Page) =>
  page.evaluate(() => (window as unknown as { __benchMarks: Marks }).__benchMarks);

// The milliseconds from the latest click to its painted frame.
async function lastClickMs(page: Page): Promise<number> {
  await expect
    .poll(async () => (await marksOf(page)).clicks.at(-1)?.painted ?? null, kSlow)
    .not.toBeNull();
  const click = (await marksOf(page)).clicks.at(-1)!;
  return click.painted! - click.at;
}

const row = (page: Page, name: string) =>
  page.locator('.files-table tbody tr').filter({ hasText: name });

test(`listing, selecting, sorting and rendering ${kEntries} entries`, async ({ skip }) => {
  const files = await makeFilesWorld();
  if (files === null) {
    skip('this machine refuses network namespaces');
    return;
  }
  try {
    if (kRate !== '') {
      // On the peer's end, in the namespace the world made: what the library sends is shaped.
      await promisify(execFile)('ip', [
        ...['netns', 'exec', files.world.tv, 'tc', 'qdisc', 'add', 'dev', 'vwd0', 'root'],
        ...['tbf', 'rate', kRate, 'burst', '64kb', 'latency', '400ms'],
      ]);
    }
    const share = await scratchDir('bench');
    for (let n = 0; n < kEntries; n += 1) {
      await writeFile(join(share, `file-${String(n).padStart(5, '0')}.txt`), 'x'.repeat(n % 97));
    }
    await files.peer.call('start_media_server', { path: share, port: kLibraryPort });
    const target = { name: 'bench', ip: kPeerIp, port: kLibraryPort, type: 'pc' };
    const route = `/file-browser?payload=${routePayload(target)}`;
    const last = `file-${String(kEntries - 1).padStart(5, '0')}.txt`;
    const beforeLast = `file-${String(kEntries - 2).padStart(5, '0')}.txt`;
    const runs: Record<string, number>[] = [];
    for (let run = 0; run < kRuns; run += 1) {
      const started = Date.now();
      const { page, close } = await openFilesPage(files, route, {
        initScript: recordPaints,
        assets: kWeb,
      });
      try {
        const profiler = kProfile && run === 0 ? await page.context().newCDPSession(page) : null;
        // From the latest listing's request: what the page does once its listing arrives.
        let profiling = Promise.resolve();
        if (profiler !== null) {
          await profiler.send('Profiler.enable');
          page.on('request', (request) => {
            if (request.method() === 'PROPFIND' && request.url().includes(`:${kLibraryPort}/`)) {
              profiling = profiling.then(async () => {
                await profiler.send('Profiler.stop').catch(() => undefined);
                await profiler.send('Profiler.start');
              });
            }
          });
        }
        if (kTrace) {
          await mkdir(resolve(repoRoot, 'build/bench'), { recursive: true });
          await files.browser.startTracing(page, {
            path: resolve(repoRoot, `build/bench/files-listing-trace-${run}.json`),
            categories: kTraceCategories,
          });
        }
        const first = page.locator('.files-table tbody tr').first();
        await first.getByText('file-00000.txt').waitFor({ timeout: 60_000 });
        const firstRowsMs = Date.now() - started;
        if (profiler !== null) {
          await profiling;
          const { profile } = (await profiler.send('Profiler.stop')) as { profile: CpuProfile };
          await mkdir(resolve(repoRoot, 'build/bench'), { recursive: true });
          await writeFile(
            resolve(repoRoot, 'build/bench/files-listing.cpuprofile'),
            JSON.stringify(profile),
          );
          console.log(
            `own time, latest listing request to first rows:\n${ownTimes(profile, 25).join('\n')}`,
          );
        }
        await expect.poll(async () => (await marksOf(page)).firstRowsAt).not.toBeNull();
        if (kTrace) {
          await files.browser.stopTracing();
        }
        const shownAt = (await marksOf(page)).firstRowsAt!;
        const listingEnd = await page.evaluate(
          ({ port, before }) =>
            Math.max(
              ...performance
                .getEntriesByType('resource')
                .filter((entry) => entry.name.includes(`:${port}/`))
                .map((entry) => (entry as PerformanceResourceTiming).responseEnd)
                .filter((end) => end <= before),
            ),
          { port: kLibraryPort, before: shownAt },
        );
        const domRows = await page.locator('.files-table tbody tr').count();

        await first.click(kSlow);
        const selectMs = await lastClickMs(page);
        // To the end of the list, wherever the page scrolls it.
        await page.evaluate(() => {
          document.querySelectorAll('.files-window, .files-table-wrap').forEach((element) => {
            element.scrollTop = element.scrollHeight;
          });
        });
        await row(page, last).click({ ...kSlow, modifiers: ['Shift'] });
        const rangeMs = await lastClickMs(page);
        await row(page, beforeLast).click({ ...kSlow, modifiers: ['Control'] });
        const toggleMs = await lastClickMs(page);

        const size = page.getByRole('button', { name: /^大小/ });
        if (profiler !== null) {
          await profiler.send('Profiler.start');
        }
        await size.click(kSlow);
        const sortAscMs = await lastClickMs(page);
        if (profiler !== null) {
          const { profile } = (await profiler.send('Profiler.stop')) as { profile: CpuProfile };
          console.log(`own time, sorting by size:\n${ownTimes(profile, 15).join('\n')}`);
        }
        await size.click(kSlow);
        const sortDescMs = await lastClickMs(page);
        // The sort's result from the top of the list: a windowed table holds only the rows in view.
        await page.evaluate(() => {
          document.querySelectorAll('.files-window, .files-table-wrap').forEach((element) => {
            element.scrollTop = 0;
          });
        });
        await first.getByText('96 B', { exact: true }).waitFor(kSlow);
        runs.push({
          firstRowsMs,
          afterListingMs: Math.round(shownAt - listingEnd),
          selectMs: Math.round(selectMs),
          rangeMs: Math.round(rangeMs),
          toggleMs: Math.round(toggleMs),
          sortAscMs: Math.round(sortAscMs),
          sortDescMs: Math.round(sortDescMs),
          domRows,
        });
      } finally {
        await close();
      }
    }
    const median = (key: string) =>
      runs.map((entry) => entry[key]!).sort((a, b) => a - b)[runs.length >> 1]!;
    const keys = Object.keys(runs[0]!);
    const report = {
      entries: kEntries,
      rate: kRate === '' ? 'unshaped' : kRate,
      web: kWeb ?? 'harness',
      runs,
      median: Object.fromEntries(keys.map((key) => [key, median(key)])),
    };
    const out = resolve(repoRoot, 'build/bench');
    await mkdir(out, { recursive: true });
    await writeFile(join(out, 'files-listing.json'), `${JSON.stringify(report, null, 2)}\n`);
    console.log(JSON.stringify(report));
    expect(runs).toHaveLength(kRuns);
  } finally {
    await files.stop();
  }
});
