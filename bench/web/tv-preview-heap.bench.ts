// The television console's page heap over 300 screen previews of a 1080p picture: the page on
// the real harness and adb, the fake television behind them, the page clock moved 2 s a tick.
// Reports the used JS heap after a forced collection at the first preview, after every 100 and
// at the end, into build/bench/tv-preview-heap.json.
//
//   cd web && VELMORA_HARNESS=... npx vitest run --config vitest.bench.config.ts
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { expect, test } from 'vitest';

import { repoRoot } from '../../tests/e2e/fixtures/paths';
import {
  fakeTelevision,
  kTvAddresses,
  launchChromiumIn,
  makeTvWorld,
  startHarnessIn,
} from '../../tests/e2e/fixtures/tv-world';

const kPreviews = 300;
const kPreviewMs = 2000;
const kPicture = '1920x1080';

test(`page heap after ${kPreviews} previews of a ${kPicture} picture`, async ({ skip }) => {
  const world = await makeTvWorld();
  if (world === null) {
    skip('this machine refuses network namespaces');
    return;
  }
  const dir = await mkdtemp(join(tmpdir(), 'velmora-bench-heap-'));
  try {
    const picture = join(dir, 'screen.png');
    await promisify(execFile)('ffmpeg', [
      '-loglevel',
      'error',
      '-f',
      'lavfi',
      '-i',
      `testsrc=size=${kPicture}`,
      '-frames:v',
      '1',
      picture,
    ]);
    const ip = kTvAddresses[0];
    await fakeTelevision(world, { listen: `${ip}:5555`, screen: picture });
    const harness = await startHarnessIn(world);
    const browser = await launchChromiumIn(world);
    try {
      const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
      const page = await context.newPage();
      let answers = 0;
      page.on('websocket', (socket) =>
        socket.on('framereceived', (frame) => {
          if (String(frame.payload).includes('"result":"data:image/png;base64,')) {
            answers += 1;
          }
        }),
      );
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.addInitScript(
        (device) => localStorage.setItem('tv_last_device', device),
        JSON.stringify({ ip, port: 5555 }),
      );
      await page.goto(`${harness.url}#/tv`);
      await page.getByText(`已连接到 ${ip}:5555`).waitFor({ timeout: 30_000 });
      await page.getByRole('button', { name: '屏幕录制' }).click();
      const cdp = await context.newCDPSession(page);
      const heap = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        return (await cdp.send('Runtime.getHeapUsage')).usedSize;
      };
      await expect.poll(() => answers, { timeout: 30_000 }).toBe(1);
      const samples: { previews: number; usedBytes: number }[] = [
        { previews: 1, usedBytes: await heap() },
      ];
      for (let n = 2; n <= kPreviews; n++) {
        await page.clock.runFor(kPreviewMs);
        await expect.poll(() => answers, { timeout: 30_000 }).toBe(n);
        if (n % 100 === 0) {
          samples.push({ previews: n, usedBytes: await heap() });
        }
      }
      const report = {
        picture: kPicture,
        previews: kPreviews,
        samples,
        growthBytes: samples.at(-1)!.usedBytes - samples[0]!.usedBytes,
      };
      console.table(samples);
      console.log(JSON.stringify(report));
      const out = resolve(repoRoot, 'build/bench');
      await mkdir(out, { recursive: true });
      await writeFile(join(out, 'tv-preview-heap.json'), `${JSON.stringify(report, null, 2)}\n`);
      await context.close();
    } finally {
      await browser.close();
      await harness.stop();
    }
  } finally {
    await world.stop();
    await rm(dir, { recursive: true, force: true });
  }
});
