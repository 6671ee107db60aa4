// The in-page WebRTC sender from start to stop on the real back end: harness, Xvfb and Chromium
// in a namespace "pc", the fake television (velmora_fake_tv with its receiver app, which joins
// the room and decodes with a receiving webrtcbin) in a namespace "tv" on a veth pair. Chromium
// shares a synthetic screen (fake media devices, headless, with a synthetic sound) or the Xvfb
// screen (headed, the picker answered by a flag, without sound).
import './fixtures/page-bridge';

import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type FakeTv, kFakeTvPath, kPeerReceiverPath, startFakeTv } from './fixtures/fake-tv';
import type { Harness } from './fixtures/harness';
import { connectTelevision, openMirrorPage } from './fixtures/mirror-page';
import { saveScreenshot } from './fixtures/screenshots';
import {
  type ChromiumOptions,
  kPcAddress,
  kTvAddresses,
  launchChromiumIn,
  makeTvWorld,
  startHarnessIn,
  type TvWorld,
} from './fixtures/tv-world';
import { startXvfb, type Xvfb } from './fixtures/xvfb';

const kTv = kTvAddresses[0];
const kKeepAddresses = '--disable-features=WebRtcHideLocalIpsWithMdns';

type Screen = {
  name: string;
  headless?: boolean;
  browser: () => ChromiumOptions;
  audioLine: string;
};

const kScreens: Screen[] = [
  {
    name: 'a synthetic screen',
    browser: () => ({
      args: [
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
        kKeepAddresses,
      ],
    }),
    // The fake devices share a beep with the screen.
    audioLine: '[Audio] 获取到音频轨道: Fake audio, Enabled: true',
  },
  {
    name: 'the Xvfb screen',
    headless: false,
    browser: () => ({
      headless: false,
      env: { DISPLAY: xvfb.display },
      args: ['--auto-select-desktop-capture-source=Entire screen', kKeepAddresses],
    }),
    audioLine: '[Audio Warning] 未获取到音频轨道！(可能是系统不支持或用户未勾选分享音频)',
  },
];

let world: TvWorld | null;
let xvfb: Xvfb;
let harness: Harness;
let tv: FakeTv;

beforeAll(async () => {
  for (const program of [kFakeTvPath, kPeerReceiverPath]) {
    if (!existsSync(program)) {
      throw new Error(`${program} is missing: build velmora_fake_tv and velmora_peer_receiver`);
    }
  }
  world = await makeTvWorld();
  if (world === null) {
    return;
  }
  const pc = world.pc;
  const inPc = (argv: string[]) => ['ip', 'netns', 'exec', pc, ...argv];
  const inTv = (argv: string[]) => ['ip', 'netns', 'exec', world!.tv, ...argv];
  xvfb = await startXvfb({ wrap: inPc });
  tv = await startFakeTv(inTv, {
    udp: [52358, 52359],
    tcp: [5990],
    room: {
      receiver: kPeerReceiverPath,
      report_every_ms: 300,
      cues: [
        { after_first_frame_ms: 200, type: 'receiver_stalled', message: 'no frame for 2s' },
        { after_first_frame_ms: 400, type: 'ice_restart' },
      ],
    },
  });
  harness = await startHarnessIn(world, { DISPLAY: xvfb.display });
  await harness.call('plugin:store|load', { path: 'store.json' });
  await harness.call('plugin:store|set', {
    path: 'store.json',
    key: 'settings',
    value: { mirrorProtocol: 'webview_webrtc' },
  });
  await harness.call('plugin:store|save', { path: 'store.json' });
});

afterAll(async () => {
  await harness?.stop();
  await tv?.stop();
  xvfb?.stop();
  await world?.stop();
});

const toast = (page: Page, text: string | RegExp) =>
  page.getByRole('status').filter({ hasText: text });

async function sessionLogs(): Promise<string[]> {
  const found: string[] = [];
  const walk = async (dir: string) => {
    for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        await walk(path);
      } else if (entry.name.startsWith('webrtc_debug_log_')) {
        found.push(path);
      }
    }
  };
  await walk(harness.dataDir);
  return found;
}

describe('the in-page WebRTC sender', () => {
  test.for(kScreens)(
    'mirrors $name to the television, stops it and refuses a start in the cool-down',
    { timeout: 180_000 },
    async (screen, context) => {
      if (world === null) {
        context.skip();
      }
      // The television and the log folder outlive a test: only what this one adds counts.
      const before = (await tv.events()).length;
      const seen = async (kind: string) =>
        (await tv.events()).slice(before).filter((event) => event.kind === kind);
      const logsBefore = await sessionLogs();
      const browser = await launchChromiumIn(world!, screen.browser());
      const { page, overlay, close } = await openMirrorPage(browser, harness);
      const logged = () => overlay.callsOf('log_message').map((args) => String(args.msg));
      context.onTestFailed(async () => {
        console.log(`page log:\n${logged().slice(-150).join('\n')}`);
        console.log(`harness output:\n${harness.output().slice(-20_000)}`);
        const events = (await tv.events()).slice(before);
        console.log(`television events:\n${events.map((e) => JSON.stringify(e)).join('\n')}`);
      });
      try {
        await connectTelevision(page, kTv);
        await page.getByRole('button', { name: '开始投屏' }).click();
        await toast(page, '投屏已开始').waitFor({ timeout: 15_000 });

        // The launch reaches both ports with the room on the port the server answered.
        const port = (await harness.call('start_signaling_server', { port: 18296 })) as number;
        // Bounds of a loaded machine: a full parallel run once took over 10 s from the toast to
        // the launch, and decoded 7 frames in the first 20 s.
        await expect.poll(async () => (await seen('start_ov')).length, { timeout: 40_000 }).toBe(2);
        const launches = await seen('start_ov');
        expect(launches.map((event) => event.port).sort()).toEqual([52358, 52359]);
        const wsUrl = String(launches[0]!.ws_url);
        const host = kPcAddress.replace(/\./g, '\\.');
        expect(wsUrl).toMatch(
          new RegExp(`^ws://${host}:${port}/ws/[A-Za-z0-9_-]+-\\d+-1-[0-9a-f]{32}$`),
        );
        await expect.poll(() => page.getByText(wsUrl).count()).toBe(1);

        await expect.poll(logged, { timeout: 20_000 }).toContain('[PC State] connected');
        const decoded = async () =>
          Math.max(0, ...(await seen('room_decoded')).map((event) => Number(event.decoded)));
        await expect.poll(decoded, { timeout: 60_000 }).toBeGreaterThan(30);
        await expect
          .poll(() => logged().some((line) => line.startsWith('[WebRTC Metrics] send=')), {
            timeout: 15_000,
          })
          .toBe(true);
        expect(logged()).toContain(screen.audioLine);
        expect(logged().filter((line) => line.startsWith('[Legacy WebRTC Error]'))).toEqual([]);
        // The television's trouble reports are only logged: no recovery runs.
        await expect
          .poll(logged)
          .toContain('[WS] 大屏端请求 ICE Restart: unknown，当前保留故障现场，不执行自动重连');
        expect(logged()).toContain('[WS] 大屏端检测到视频卡顿 (Legacy): no frame for 2s');
        expect(await seen('start_ov')).toHaveLength(2);
        await saveScreenshot(
          page,
          `mirror-inpage-webrtc-${screen.headless === false ? 'xvfb' : 'synthetic'}`,
        );

        await page.getByRole('button', { name: '停止投屏' }).click();
        await toast(page, /^WebRTC 投屏已停止，/).waitFor({ timeout: 10_000 });
        await expect.poll(async () => (await seen('ov_cmd')).length).toBe(2);
        const closes = await seen('ov_cmd');
        expect(closes.map((event) => event.port).sort()).toEqual([52358, 52359]);
        expect(closes[0]!.data).toMatchObject({
          action: 'ov_cmd',
          args: { intention: 'ov_close', data: { pkgs: ['tv.zuno.velmoracast.pchelper'] } },
        });
        await expect.poll(async () => (await seen('room_closed')).length).toBe(1);

        await page.getByRole('button', { name: '暂不可投屏' }).click();
        await toast(page, /^正在重置投屏状态，约 [12] 秒后开始校验投屏源$/).waitFor();
        expect(overlay.callsOf('check_host_reachable')).toHaveLength(1);

        const files = (await sessionLogs()).filter((path) => !logsBefore.includes(path));
        expect(files).toHaveLength(1);
        const lines = JSON.parse(await readFile(files[0]!, 'utf8')) as string[];
        expect(lines).toContain('[PC State] connected');
        expect(lines).toContain('[WebRTC Stop] 进入重置流程，reason=manual');
      } finally {
        await close();
        await browser.close();
      }
    },
  );
});
