// The in-page WebRTC sender at 1080p30 and 1080p60 on the Xvfb screen in headed Chromium,
// against the fake television's receiving webrtcbin across two namespaces: the frame rate and
// bitrate that the sender's statistics report ("[WebRTC Metrics]" lines) against the target, the
// frames the television decoded and the page's main-thread busy share (CDP TaskDuration) over
// the measured window. Results go to build/bench/inpage-sender.json.
//
//   cd web && npx vitest run --config vitest.bench.config.ts inpage-sender
import { mkdir, writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';

import { expect, test } from 'vitest';

import { kPeerReceiverPath, startFakeTv } from '../../tests/e2e/fixtures/fake-tv';
import { connectTelevision, openMirrorPage } from '../../tests/e2e/fixtures/mirror-page';
import { repoRoot } from '../../tests/e2e/fixtures/paths';
import {
  kTvAddresses,
  launchChromiumIn,
  makeTvWorld,
  startHarnessIn,
} from '../../tests/e2e/fixtures/tv-world';
import { startXvfb } from '../../tests/e2e/fixtures/xvfb';

// After the connection: the encoder's ramp to the target bitrate.
const kWarmUpMs = 8000;
// A loaded machine took over 10 s from the start to the connection.
const kConnectTimeoutMs = 90_000;
const kMeasureMs = 20_000;
const kTargets = [
  { fps: 30, kbps: 8000 },
  { fps: 60, kbps: 12000 },
];

type Sample = { fps: number; kbps: number | null };

// "[WebRTC Metrics] send=1920x1080 29.8fps 7800.5kbps ..." → its rate and bitrate.
function sampleOf(line: string): Sample | null {
  const fps = / ([\d.]+)fps/.exec(line);
  const kbps = / ([\d.]+)kbps/.exec(line);
  return fps === null
    ? null
    : { fps: Number(fps[1]), kbps: kbps === null ? null : Number(kbps[1]) };
}

const mean = (values: number[]) =>
  values.length === 0 ? null : values.reduce((a, b) => a + b, 0) / values.length;

test('the in-page sender at 1080p30 and 1080p60', async ({ skip }) => {
  const world = await makeTvWorld();
  if (world === null) {
    skip('this machine refuses network namespaces');
    return;
  }
  const results: Record<string, unknown>[] = [];
  const xvfb = await startXvfb({ wrap: (argv) => ['ip', 'netns', 'exec', world.pc, ...argv] });
  const tv = await startFakeTv((argv) => ['ip', 'netns', 'exec', world.tv, ...argv], {
    udp: [52358, 52359],
    tcp: [5990],
    room: { receiver: kPeerReceiverPath, report_every_ms: 500 },
  });
  const harness = await startHarnessIn(world, { DISPLAY: xvfb.display });
  try {
    for (const target of kTargets) {
      await harness.call('plugin:store|load', { path: 'store.json' });
      await harness.call('plugin:store|set', {
        path: 'store.json',
        key: 'settings',
        value: { mirrorProtocol: 'webview_webrtc' },
      });
      await harness.call('plugin:store|set', {
        path: 'store.json',
        key: 'mirror_webview_webrtc_settings',
        value: { mode: 'custom', resolution: '1920x1080', fps: target.fps, bitrate: target.kbps },
      });
      await harness.call('plugin:store|save', { path: 'store.json' });
      const browser = await launchChromiumIn(world, {
        headless: false,
        env: { DISPLAY: xvfb.display },
        args: [
          '--auto-select-desktop-capture-source=Entire screen',
          '--disable-features=WebRtcHideLocalIpsWithMdns',
        ],
      });
      const { page, overlay, close } = await openMirrorPage(browser, harness);
      try {
        await connectTelevision(page, kTvAddresses[0]);
        const lines = () => overlay.callsOf('log_message').map((args) => String(args.msg));
        await page.getByRole('button', { name: '开始投屏' }).click();
        await expect
          .poll(() => lines().some((line) => line.startsWith('[WebRTC Metrics]')), {
            timeout: kConnectTimeoutMs,
          })
          .toBe(true);
        await page.waitForTimeout(kWarmUpMs);
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Performance.enable');
        const busy = async () =>
          (await cdp.send('Performance.getMetrics')).metrics.find(
            (metric) => metric.name === 'TaskDuration',
          )?.value ?? 0;
        const linesBefore = lines().length;
        const busyBefore = await busy();
        const decodedAtStart = await tv.decodedFrames();
        await page.waitForTimeout(kMeasureMs);
        const busyShare = ((await busy()) - busyBefore) / (kMeasureMs / 1000);
        const samples = lines()
          .slice(linesBefore)
          .filter((line) => line.startsWith('[WebRTC Metrics]'))
          .map(sampleOf)
          .filter((sample): sample is Sample => sample !== null);
        const decoded = (await tv.decodedFrames()) - decodedAtStart;
        const result = {
          target,
          samples: samples.length,
          meanFps: mean(samples.map((sample) => sample.fps)),
          meanKbps: mean(
            samples.map((sample) => sample.kbps).filter((kbps): kbps is number => kbps !== null),
          ),
          decodedFps: decoded / (kMeasureMs / 1000),
          pageMainThreadBusyShare: busyShare,
          // The machine's 1-minute load at the window's end: other work shares these cores.
          load: loadavg()[0],
        };
        results.push(result);
        console.log(JSON.stringify(result));
        expect(samples.length).toBeGreaterThan(0);
        // A run that connects and sends nothing is a fault, not a slow run to average in.
        expect(decoded).toBeGreaterThan(0);
        await page.getByRole('button', { name: '停止投屏' }).click();
        await page.waitForTimeout(3000);
      } finally {
        await close();
        await browser.close();
      }
    }
  } finally {
    await harness.stop();
    await tv.stop();
    xvfb.stop();
    await world.stop();
  }
  const out = resolve(repoRoot, 'build/bench');
  await mkdir(out, { recursive: true });
  await writeFile(join(out, 'inpage-sender.json'), JSON.stringify(results, null, 2));
});
