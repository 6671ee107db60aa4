// The file-transfer store under upload progress, in Chromium: 50 conversations of 200 messages,
// progress events at 100 a second applied as the screen applies them (the "webdav" store's
// upload record, then the active message's status), the page's own modules served by Vite
// (file-transfer-page.ts drives them in the page). Reports into build/bench/file-transfer.json
// the main-thread time per event (the store's update plus, shared out, the JSON of the store.json
// writes the wire carries), the writes per second and their size, and what a fresh page loads
// from the stored values after the upload ends. The bridge answers at once, so the figures are
// the page's own work.
//
//   cd web && npx vitest run --config vitest.bench.config.ts file-transfer
import { createServer as createHttpServer, type Server } from 'node:http';
import { mkdir, writeFile } from 'node:fs/promises';
import type { AddressInfo } from 'node:net';
import { join, resolve } from 'node:path';

import type { Browser } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, expect, test } from 'vitest';

import { launchChromium } from '../../tests/e2e/fixtures/browser';
import { repoRoot } from '../../tests/e2e/fixtures/paths';
import type { PageConfig, PageFigures } from './file-transfer-page';

const kConfig: PageConfig = { conversations: 50, messages: 200, eventsPerSecond: 100, seconds: 5 };
const kGoalMs = 2;

const webDir = resolve(repoRoot, 'web');
let vite: ViteDevServer;
let http: Server;
let origin = '';
let browser: Browser;

beforeAll(async () => {
  // The page's modules with its own aliases; this folder's driver through /@fs/.
  vite = await createServer({
    configFile: join(webDir, 'vite.config.ts'),
    root: webDir,
    logLevel: 'error',
    server: { middlewareMode: true, hmr: false, fs: { allow: [repoRoot] } },
    appType: 'custom',
  });
  http = createHttpServer((request, response) => {
    if (request.url === '/bench') {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end('<!doctype html><meta charset="utf-8"><title>bench</title>');
      return;
    }
    vite.middlewares(request, response);
  });
  await new Promise<void>((ready) => http.listen(0, '127.0.0.1', ready));
  origin = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => http?.close(done));
  await vite?.close();
});

test(`progress events at ${kConfig.eventsPerSecond}/s over ${kConfig.conversations}x${kConfig.messages} messages`, async () => {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${origin}/bench`);
  const driver = `/@fs${resolve(repoRoot, 'bench/web/file-transfer-page.ts')}`;
  // A text, so that the runner's own rewriting of import() never reaches the page.
  const figures = (await page.evaluate(
    `import(${JSON.stringify(driver)}).then((m) => m.run(${JSON.stringify(kConfig)}))`,
  )) as PageFigures;
  await page.close();
  expect(errors).toEqual([]);

  const total = kConfig.eventsPerSecond * kConfig.seconds;
  const sorted = [...figures.perEventMs].sort((a, b) => a - b);
  const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  const sum = (list: number[]) => list.reduce((a, b) => a + b, 0);
  const writeSorted = [...figures.writeMs].sort((a, b) => a - b);
  const report = {
    conversations: kConfig.conversations,
    messagesEach: kConfig.messages,
    events: total,
    eventsPerSecond: kConfig.eventsPerSecond,
    medianUpdateMsPerEvent: Number(pick(0.5).toFixed(3)),
    p95UpdateMsPerEvent: Number(pick(0.95).toFixed(3)),
    medianMsPerWrite: Number((writeSorted[writeSorted.length >> 1] ?? 0).toFixed(3)),
    maxMsPerWrite: Number((writeSorted.at(-1) ?? 0).toFixed(3)),
    mainThreadMsPerEvent: Number(
      ((sum(figures.perEventMs) + sum(figures.writeMs)) / total).toFixed(3),
    ),
    storeJsonWritesPerSecond: Number((figures.progressWrites / figures.elapsedS).toFixed(1)),
    storedKiBPerKey:
      figures.writeMs.length === 0
        ? 0
        : Math.round(figures.storedBytes / 1024 / Object.keys(figures.writesByKey).length),
    writesByKey: figures.writesByKey,
    reloaded: figures.reloaded,
    goalMsPerEvent: kGoalMs,
  };
  const out = resolve(repoRoot, 'build/bench');
  await mkdir(out, { recursive: true });
  await writeFile(join(out, 'file-transfer.json'), `${JSON.stringify(report, null, 2)}\n`);
  console.log(JSON.stringify(report));
  // A reload finds the upload's final status.
  expect(figures.reloaded).toMatchObject({ status: 'success', progress: 100 });
});
