// Remote input from the receiver window during a real phone session: harness, browser and the
// scripted phone run in a network namespace of the test's own, the receiver on its fixed ports
// over a Wi-Fi adapter fixture at 127.0.0.1. What the page sends must reach the phone as the
// control channel's exact JSON, which the scripted phone prints line by line.
//
// Two back ends: the recording shell, where the receiver window has no native side; and the GTK
// shell under Xvfb, where the video surface the page places over its stage is a real X window:
// the presenter draws into it (so the picture's size, which the page maps points with, is
// known) and xdotool's presses on it reach the pointer state the page polls.
import './fixtures/page-bridge';

import { type ChildProcess, execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type Overlay, overlayBackend } from './fixtures/backend-overlay';
import { launchChromium } from './fixtures/browser';
import { type Harness, startHarness } from './fixtures/harness';
import { createNetns, type Netns } from './fixtures/netns';
import { chromiumPath, repoRoot } from './fixtures/paths';
import { startXvfb } from './fixtures/xvfb';

const run = promisify(execFile);
const kScriptedPhone =
  process.env.VELMORA_SCRIPTED_PHONE ??
  resolve(repoRoot, 'build/tests/support/scripted_phone/scripted_phone');
// The phone's answer to the receiver's status_request: its accessibility service is on, so
// remote control is ready but not yet enabled.
const kPhoneStatus = JSON.stringify({
  type: 'control_status',
  accessibilityEnabled: true,
  remoteEnabled: false,
});
const kEnable = '{"enabled":true,"type":"control_enable"}';
const kWait = { timeout: 15_000 };

let folder: string;
let video: string;
let adapters: string;

type PhoneLine = { event: string; text?: string };
type Phone = { lines: PhoneLine[]; stop(): Promise<void> };

type World = {
  netns: Netns;
  harness: Harness;
  browser: Browser;
  // The X display of the windowed shell, else empty.
  display: string;
  stop(): Promise<void>;
};

// Polls `ready` every 100 ms until it holds; throws after `timeoutMs`.
async function until(ready: () => boolean | Promise<boolean>, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await ready())) {
    if (Date.now() > deadline) {
      throw new Error(`not within ${timeoutMs} ms: ${ready.toString()}`);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
}

// Waits for the receiver's status to say "listening" (the start's phases arrive as events).
const listening = (harness: Harness) =>
  until(async () => {
    const status = (await harness.call('get_receiver_status')) as { phase: string };
    if (status.phase === 'failed') {
      throw new Error(`the receiver failed to start: ${JSON.stringify(status)}`);
    }
    return status.phase === 'listening';
  }, 20_000);

// Everything of one back end, stopped in reverse order even when a later start fails.
async function startWorld(label: string, windowed: boolean): Promise<World> {
  const stops: (() => Promise<void> | void)[] = [];
  const stop = async () => {
    for (const step of stops.reverse()) {
      await step();
    }
  };
  try {
    const netns = await createNetns(label);
    stops.push(() => netns.remove());
    // Removed last: WebKit's helpers may still write their caches there while they end.
    const dataDir = await mkdtemp(join(folder, `${label}-data-`));
    stops.push(() => rm(dataDir, { recursive: true, force: true, maxRetries: 10 }));
    const xvfb = windowed ? await startXvfb(netns) : null;
    stops.push(() => xvfb?.stop());
    const harness = await startHarness({
      dataDir,
      wrap: netns.wrap,
      args: ['--adapters', adapters, ...(windowed ? ['--shell', 'gtk', '--autostart'] : [])],
      env: xvfb
        ? { DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: 'disabled:', VELMORA_NO_PULSE: '1' }
        : {},
    });
    stops.push(() => harness.stop());
    // The back end starts the receiver itself; a call during that start answers at once.
    await harness.call('start_receiver');
    await listening(harness);
    const browser = await launchChromium(await netns.wrapper(chromiumPath));
    stops.push(() => browser.close());
    return { netns, harness, browser, display: xvfb?.display ?? '', stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// The scripted phone streams a portrait picture for a minute and reports every control frame.
function startPhone(netns: Netns): Phone {
  const [program, ...args] = netns.wrap([
    kScriptedPhone,
    '--host',
    '127.0.0.1',
    '--signaling-port',
    '27181',
    '--video',
    video,
    '--seconds',
    '60',
    '--send',
    kPhoneStatus,
  ]);
  const child: ChildProcess = spawn(program!, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines: PhoneLine[] = [];
  createInterface({ input: child.stdout! }).on('line', (line) =>
    lines.push(JSON.parse(line) as PhoneLine),
  );
  return {
    lines,
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null || child.signalCode !== null) {
          done();
          return;
        }
        child.once('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}

// The remote-input messages the phone received, in order (key-frame requests and replies aside).
const remoteMessages = (phone: Phone) =>
  phone.lines
    .filter((line) => line.event === 'control' && line.text?.startsWith('{'))
    .map((line) => line.text!)
    .filter((text) => /"type":"(touch|key|control_enable)"/.test(text));

const inputMessages = (phone: Phone) => remoteMessages(phone).filter((text) => text !== kEnable);

// Resolves once the page counts remote control as enabled: it marks it when the enable call
// answers, and on one ordered socket that answer comes before those of the two remote-control
// polls issued after it, the second of them a second later.
async function enabledByPage(overlay: Overlay): Promise<void> {
  const polledAfterEnable = () => {
    const names = overlay.calls.map((call) => call.cmd);
    const enable = names.indexOf('set_receiver_remote_control_enabled');
    const polls = names.filter(
      (name, at) => at > enable && name === 'get_receiver_remote_control_status',
    );
    return enable >= 0 && polls.length >= 2;
  };
  await until(polledAfterEnable, 15_000);
}

// The receiver page in Chromium behind the recording overlay, then the phone's session with
// remote control enabled.
async function openSession(world: World) {
  const context = await world.browser.newContext({ viewport: { width: 420, height: 760 } });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  await page.goto(`${world.harness.url}#/phone-receiver`);
  const overlay = await overlayBackend(page, world.harness, {});
  const phone = startPhone(world.netns);
  await page.getByRole('button', { name: '断开' }).waitFor({ timeout: 20_000 });
  // Ready (connected, authenticated, accessibility on) and not enabled: the page enables it on
  // its own, and the phone is told.
  await expect.poll(() => remoteMessages(phone), kWait).toEqual([kEnable]);
  await enabledByPage(overlay);
  return {
    page,
    overlay,
    phone,
    close: async () => {
      await context.close();
      await phone.stop();
    },
  };
}

beforeAll(async () => {
  if (!existsSync(kScriptedPhone)) {
    throw new Error(`${kScriptedPhone} is missing: build the scripted_phone target`);
  }
  folder = await mkdtemp(join(tmpdir(), 'velmora-receiver-phone-'));
  adapters = join(folder, 'adapters.json');
  await writeFile(
    adapters,
    JSON.stringify([
      {
        id: 'wlan0',
        name: 'wlan0',
        type: 'wifi',
        ip: '127.0.0.1',
        mac: '02:00:00:00:00:01',
        status: 'connected',
        speed: null,
        wifi_band: '5g',
        wifi_ssid: 'HomeNet',
      },
    ]),
  );
  // A phone's portrait picture, one key frame a second.
  video = join(folder, 'phone.h264');
  await run('gst-launch-1.0', [
    '-q',
    'videotestsrc',
    'num-buffers=30',
    '!',
    'video/x-raw,format=I420,width=360,height=640,framerate=30/1',
    '!',
    'x264enc',
    'tune=zerolatency',
    'speed-preset=ultrafast',
    'aud=true',
    'key-int-max=30',
    '!',
    'video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline',
    '!',
    'filesink',
    `location=${video}`,
  ]);
}, 30_000);

afterAll(async () => {
  await rm(folder, { recursive: true, force: true, maxRetries: 10 });
});

describe('remote input with the recording shell', () => {
  let world: World | null = null;
  beforeAll(async () => {
    world = await startWorld('receiver-phone', false);
  }, 90_000);
  afterAll(async () => {
    await world?.stop();
  });

  test('remote control is enabled once by itself, and the back key reaches the phone', async () => {
    const { page, overlay, phone, close } = await openSession(world!);
    try {
      expect(overlay.callsOf('set_receiver_remote_control_enabled')).toEqual([{ enabled: true }]);
      await page.getByRole('toolbar', { name: '手机导航键' }).getByText('返回').click();
      await expect
        .poll(() => remoteMessages(phone), kWait)
        .toEqual([kEnable, '{"key":"back","seq":1,"type":"key"}']);
      // Already enabled: the key needed no second enable, and the next poll no retry.
      expect(overlay.callsOf('set_receiver_remote_control_enabled')).toHaveLength(1);
    } finally {
      await close();
    }
  }, 60_000);
});

// The web processes of the windowed shell's pages (WebKit names them so, cut to 15 bytes).
async function webProcesses(netns: Netns): Promise<number[]> {
  const { stdout } = await run('ip', ['netns', 'pids', netns.name]);
  const pids: number[] = [];
  for (const pid of stdout.split('\n').filter((line) => line !== '')) {
    const comm = await readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '');
    if (comm.trim() === 'WebKitWebProces') {
      pids.push(Number(pid));
    }
  }
  return pids;
}

// The user's hand on the windowed shell's display.
const xdotool = (world: World, args: string[]) =>
  run('ip', ['netns', 'exec', world.netns.name, 'xdotool', ...args], {
    env: { ...process.env, DISPLAY: world.display },
  });

// The picture's size is known once the presenter drew a frame; the page maps points with it.
const pictureKnown = (harness: Harness) =>
  expect
    .poll(() => harness.call('get_receiver_video_size'), kWait)
    .toMatchObject({ contentWidth: 360, contentHeight: 640 });

// The phone's video surface as the back end describes it.
async function surfaceWindow(harness: Harness): Promise<string> {
  const text = (await harness.call('describe_foreground_window')) as string;
  return /视频浮层=\[hwnd=(0x[0-9a-f]+)/.exec(text)?.[1] ?? '';
}

// The receiver window's own page is paused throughout: it polls the same pointer state, and
// whichever poll comes first takes a press. The window itself (and the video surface the
// Chromium page places over it) stays with the back end.
describe('remote input over the windowed shell', () => {
  let world: World | null = null;
  let paused: number[] = [];
  beforeAll(async () => {
    world = await startWorld('receiver-phone-gtk', true);
    await world.harness.call('create_phone_receiver_window');
    // The window's page logs this at the end of its mount.
    await until(() => world!.harness.output().includes('[Pontiro Control] 沉浸态对齐'), 20_000);
    paused = await webProcesses(world.netns);
    if (paused.length === 0) {
      throw new Error('the windowed shell runs no web process to pause');
    }
    paused.forEach((pid) => process.kill(pid, 'SIGSTOP'));
  }, 90_000);
  afterAll(async () => {
    paused.forEach((pid) => process.kill(pid, 'SIGCONT'));
    await world?.stop();
  });

  test('a wheel swipe over the picture reaches the phone as one "down" and one "up"', async () => {
    const { page, overlay, phone, close } = await openSession(world!);
    try {
      await pictureKnown(world!.harness);
      const stage = await page.locator('.receiver-stage').boundingBox();
      expect(stage).not.toBeNull();
      await page.mouse.move(stage!.x + stage!.width / 2, stage!.y + stage!.height / 2);
      await page.mouse.wheel(0, 120);
      // Downward: "down" at the mapped x and 0.68, "up" 0.36 higher, nothing in between.
      await expect.poll(() => overlay.callsOf('send_receiver_touch_event').length, kWait).toBe(2);
      const [down, up] = overlay.callsOf('send_receiver_touch_event') as {
        action: string;
        x: number;
        y: number;
        seq: number;
      }[];
      expect(down).toMatchObject({ action: 'down', y: 0.68, seq: 1 });
      expect(down!.x).toBeCloseTo(0.5, 2);
      expect(up).toEqual({ action: 'up', x: down!.x, y: 0.32000000000000006, seq: 2 });
      // x in 0..1 is written as JavaScript writes it: the shortest digits that read back.
      const x = String(down!.x);
      await expect
        .poll(() => remoteMessages(phone), kWait)
        .toEqual([
          kEnable,
          `{"action":"down","seq":1,"type":"touch","x":${x},"y":0.68}`,
          `{"action":"up","seq":2,"type":"touch","x":${x},"y":0.32000000000000006}`,
        ]);
    } finally {
      await close();
    }
  }, 60_000);

  test('a right press is "back", and a drag cut short by leaving the page ends in "cancel"', async () => {
    let held = false;
    const { page, overlay, phone, close } = await openSession(world!);
    try {
      await pictureKnown(world!.harness);
      const stage = (await page.locator('.receiver-stage').boundingBox())!;
      // The page placed the surface over its stage; the pointer goes there on the display.
      await expect.poll(() => surfaceWindow(world!.harness), kWait).not.toBe('');
      const surface = await surfaceWindow(world!.harness);
      const middle = [String(Math.round(stage.width / 2)), String(Math.round(stage.height / 2))];
      await xdotool(world!, ['mousemove', '--window', surface, ...middle, 'click', '3']);
      await expect
        .poll(() => remoteMessages(phone), kWait)
        .toEqual([kEnable, '{"key":"back","seq":1,"type":"key"}']);
      expect(overlay.callsOf('set_receiver_remote_control_enabled')).toHaveLength(1);

      const touches = () =>
        inputMessages(phone)
          .slice(1)
          .map((text) => JSON.parse(text) as { action: string; seq: number; x: number; y: number });
      await xdotool(world!, ['mousedown', '1']);
      held = true;
      // The press is reported where it happened once a poll took it; then the pointer moves.
      await expect.poll(() => touches()[0]?.action, kWait).toBe('down');
      const lower = String(Math.round(stage.height * 0.75));
      await xdotool(world!, ['mousemove', '--window', surface, middle[0]!, lower]);
      // Held: "down" where it went down, then "move"s while it is held.
      await expect
        .poll(() => touches().some((t) => t.action === 'move' && t.y > 0.7), kWait)
        .toBe(true);
      // Leaving the page's route unmounts it with the touch in progress.
      await page.evaluate(() => {
        window.location.hash = '#/debug-logs';
      });
      await expect.poll(() => touches().at(-1)?.action, kWait).toBe('cancel');
      const sent = touches();
      expect(sent[0]).toMatchObject({ action: 'down', seq: 2 });
      expect(sent[0]!.y).toBeCloseTo(0.5, 1);
      const moves = sent.slice(1, -1);
      expect(moves.every((t) => t.action === 'move')).toBe(true);
      const last = moves.at(-1)!;
      // "cancel" at the last point the touch reached, with the next number.
      expect(inputMessages(phone).at(-1)).toBe(
        `{"action":"cancel","seq":${last.seq + 1},"type":"touch","x":${String(last.x)},"y":${String(last.y)}}`,
      );
      expect(sent.map((t) => t.seq)).toEqual(sent.map((_, i) => i + 2));
    } finally {
      if (held) {
        await xdotool(world!, ['mouseup', '1']).catch(() => undefined);
      }
      await close();
    }
  }, 60_000);
});
