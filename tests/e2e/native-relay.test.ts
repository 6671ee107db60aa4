// The native relay on the real back end: the harness (its GStreamer sender capturing a screen
// of Xvfb) and the browser in namespace "pc", the fake television in "tv" on a veth pair. The
// television's receiver app joins the room, answers the sender's offer with a receiving
// webrtcbin, counts the frames it decodes and reports two stalls a second apart. The page's
// test hook starts the native engine, which no screen does.
import './fixtures/page-bridge';

import { existsSync } from 'node:fs';

import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import type { Overlay } from './fixtures/backend-overlay';
import { type FakeTv, kFakeTvPath, kPeerReceiverPath, startFakeTv } from './fixtures/fake-tv';
import { type Harness, startHarness } from './fixtures/harness';
import {
  connectTelevision,
  emitViewEvent,
  enableViewEvents,
  openMirrorPage,
} from './fixtures/mirror-page';
import type { Netns } from './fixtures/netns';
import {
  kPcAddress,
  kTvAddresses,
  launchChromiumIn,
  makeTvWorld,
  type TvWorld,
} from './fixtures/tv-world';
import { startXvfb, type Xvfb } from './fixtures/xvfb';

const kTv = kTvAddresses[0];
// What a WebRTC panel hands over: a light stream the software encoder keeps up with.
const kPanelValues = {
  resolution: '1280x720',
  fps: 30,
  audio: false,
  bitrate: 3000,
  fitMode: 'contain',
  mode: 'office',
  encoderPreference: 'auto',
};

let world: TvWorld | null;
let fakeTv: FakeTv;
let xvfb: Xvfb;
let harness: Harness;
let browser: Browser;

const inPc = (argv: string[]) => ['ip', 'netns', 'exec', world!.pc, ...argv];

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
  fakeTv = await startFakeTv((argv) => ['ip', 'netns', 'exec', world!.tv, ...argv], {
    udp: [52358, 52359],
    tcp: [27181],
    room: {
      receiver: kPeerReceiverPath,
      report_every_ms: 500,
      ready: 1,
      cues: [
        { after_first_frame_ms: 1500, type: 'receiver_stalled', message: 'stall-1' },
        { after_first_frame_ms: 2500, type: 'receiver_stalled', message: 'stall-2' },
      ],
    },
  });
  xvfb = await startXvfb({ name: world.pc, wrap: inPc } as Netns);
  harness = await startHarness({
    wrap: inPc,
    env: { DISPLAY: xvfb.display, VELMORA_NO_PULSE: '1' },
  });
  browser = await launchChromiumIn(world);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  xvfb?.stop();
  await fakeTv?.stop();
  await world?.stop();
});

const logLines = (overlay: Overlay) =>
  overlay.callsOf('log_message').map((args) => String(args.msg));

describe('the native relay', () => {
  test('carries the sender to the television, and two stalls within 2.5 s ask for one keyframe', async (context) => {
    if (world === null) {
      context.skip('network namespaces cannot be made here');
    }
    const { page, overlay, close } = await openMirrorPage(browser, harness);
    try {
      await enableViewEvents(page);
      await connectTelevision(page, kTv);
      await emitViewEvent(page, 'update:selectedSourceId', 'monitor-0');
      await emitViewEvent(page, 'start-native-webrtc', kPanelValues);

      // The launch names the room on the address toward the television.
      await expect
        .poll(async () => (await fakeTv.events('room_joined')).length, { timeout: 60_000 })
        .toBe(1);
      const [launch] = await fakeTv.events('start_ov');
      expect(String(launch?.ws_url)).toMatch(new RegExp(`^ws://${kPcAddress}:18296/ws/`));
      await expect.poll(() => fakeTv.decodedFrames(), { timeout: 60_000 }).toBeGreaterThan(10);
      expect(overlay.callsOf('start_native_webrtc')).toHaveLength(1);
      // The television's first-frame message comes through the room after its decoding began.
      await expect
        .poll(() => logLines(overlay), { timeout: 15_000 })
        .toContain('[WS] 大屏端已渲染首帧，WebRTC 投屏画面已开始显示');
      const lines = logLines(overlay);
      expect(lines).toContain('[WS] 收到大屏端就绪信号，开始启动底层 GStreamer Pipeline...');
      expect(lines).toContain('[Native WebRTC] 收集到底层 ICE Candidate (UDP)，正在转发至 TV...');
      expect(lines).toContain('[Native WebRTC] 收到大屏端 ICE Candidate (UDP), 喂给底层引擎...');

      // The two stalls, a second apart: both reach the sender, one keyframe is asked for.
      await expect
        .poll(() => overlay.callsOf('notify_native_webrtc_receiver_issue').length, {
          timeout: 20_000,
        })
        .toBe(2);
      expect(overlay.callsOf('notify_native_webrtc_receiver_issue')).toEqual([
        { issueType: 'receiver_stalled', message: 'stall-1' },
        { issueType: 'receiver_stalled', message: 'stall-2' },
      ]);
      await expect
        .poll(() => logLines(overlay).filter((line) => line.includes('前端关键帧请求仍在冷却中')))
        .toHaveLength(1);
      expect(overlay.callsOf('request_native_webrtc_keyframe')).toHaveLength(1);

      await emitViewEvent(page, 'stop');
      await expect.poll(() => overlay.callsOf('stop_native_webrtc').length).toBeGreaterThan(1);
      await expect.poll(async () => (await fakeTv.events('ov_cmd')).length).toBeGreaterThan(0);
    } finally {
      await close();
    }
  });
});
