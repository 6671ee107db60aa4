// Casts in the receiver window: the harness's recording engine stands in the cast receiver's
// place ("test_cast_engine"), its status reaches the page through the real event loop, and what
// the page's controls send arrives at the engine through the real commands.
import './fixtures/page-bridge';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type Overlay, overlayBackend } from './fixtures/backend-overlay';
import { launchChromium } from './fixtures/browser';
import { type Harness, startHarness } from './fixtures/harness';

// The back end's status reaches the page through its 200 ms event loop, metadata through the
// page's 1000 ms poll.
const kWait = { timeout: 5000 };

let harness: Harness;
let browser: Browser;
let idleStatus: Record<string, unknown>;

beforeAll(async () => {
  harness = await startHarness({ wrap: (argv) => [...argv, '--test-hooks'] });
  browser = await launchChromium();
  idleStatus = (await harness.call('get_cast_status')) as Record<string, unknown>;
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
});

const kIdlePlayback = {
  active: false,
  token: '0',
  kind: 'none',
  source: 'none',
  protocol: null,
  state: 'idle',
  controls: 0,
  positionMs: -1,
  durationMs: -1,
  volume: 1,
  muted: false,
  hasVideo: false,
  videoWidth: 0,
  videoHeight: 0,
  videoFps: 0,
};

// A new engine whose status carries this playback; its calls start empty.
async function install(playback: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  await harness.call('test_cast_engine', {
    action: 'install',
    status: {
      ...idleStatus,
      supported: true,
      enabled: true,
      phase: 'running',
      protocols: ['dlna', 'airplay'],
      playback: { ...kIdlePlayback, ...playback },
    },
    ...extra,
  });
}

const engineCalls = async () =>
  ((await harness.call('test_cast_engine', { action: 'calls' })) as string[]).filter(
    (call) => call !== 'status' && !call.startsWith('metadata'),
  );

const video = (protocol: string, fields: Record<string, unknown> = {}) => ({
  active: true,
  token: `${protocol}-7`,
  kind: 'video',
  source: 'url',
  protocol,
  state: 'playing',
  controls: 15,
  positionMs: 5000,
  durationMs: 60000,
  volume: 0.5,
  hasVideo: true,
  videoWidth: 1920,
  videoHeight: 1080,
  videoFps: 30,
  ...fields,
});

type Receiver = { page: Page; overlay: Overlay; close(): Promise<void> };

async function openReceiver(): Promise<Receiver> {
  const context = await browser.newContext({ viewport: { width: 900, height: 560 } });
  const page = await context.newPage();
  page.setDefaultTimeout(8000);
  await page.goto(`${harness.url}#/phone-receiver`);
  const overlay = await overlayBackend(page, harness, {});
  return { page, overlay, close: () => context.close() };
}

const castMode = (page: Page) => page.locator('main.phone-receiver').getAttribute('data-cast-mode');

describe('casts in the receiver window', () => {
  test('a DLNA video: mute, stop, stop on "finished", the hold after it', async () => {
    const { page, close } = await openReceiver();
    try {
      await harness.call('__harness_shell_clear');
      await install(video('dlna'));
      const stop = page.getByRole('button', { name: '结束投放' });
      await stop.waitFor();
      // The first fit: a 1920 × 1080 video on the headless shell's 1920 × 1080 monitor with a
      // 1040 px work area is 896 × 540, centred 30 px below the work area's top. (The page's
      // own window is "main" in the harness.)
      const windowCalls = async () =>
        ((await harness.call('__harness_shell_log')) as { op: string; label: string }[]).filter(
          (call) => call.label === 'main' && call.op.startsWith('set_'),
        );
      await expect.poll(windowCalls, kWait).toEqual([
        { op: 'set_min_size', label: 'main', value: { width: 300, height: 420 } },
        { op: 'set_size', label: 'main', width: 896, height: 540 },
        { op: 'set_position', label: 'main', x: 512, y: 30 },
      ]);
      expect(await castMode(page)).toBe('true');
      // No vertical full screen in cast mode.
      expect(await page.getByTitle('竖向全屏').count()).toBe(0);

      const sound = page.getByRole('button', { name: '声音' });
      expect(await sound.getAttribute('title')).toBe('静音');
      await sound.click();
      await expect.poll(() => sound.getAttribute('title'), kWait).toBe('打开声音');
      await stop.click();
      await expect.poll(engineCalls, kWait).toEqual(['mute true', 'control dlna dlna-7 stop']);

      // A finished playback is stopped by the page itself.
      await install(video('dlna', { state: 'finished' }));
      await expect.poll(engineCalls, kWait).toEqual(['control dlna dlna-7 stop']);

      // The cast ends: the local mute is lifted, and a DLNA cast keeps the cast layout.
      await install({});
      await expect.poll(engineCalls, kWait).toEqual(['mute false']);
      await expect
        .poll(() => page.getByRole('button', { name: '结束投放' }).count(), kWait)
        .toBe(0);
      expect(await castMode(page)).toBe('true');

      // An AirPlay video that ends returns the window to the phone layout.
      await install(video('airplay'));
      await expect
        .poll(() => page.getByRole('button', { name: '结束投放' }).count(), kWait)
        .toBe(1);
      await install({});
      await expect.poll(() => castMode(page), kWait).toBe('false');
      await page.getByTitle('竖向全屏').waitFor();
    } finally {
      await close();
    }
  });

  test("an audio cast's card on the waiting page", async () => {
    const { page, close } = await openReceiver();
    try {
      await install(
        {
          active: true,
          token: 'a-1',
          kind: 'audio',
          source: 'realtime',
          protocol: 'airplay',
          state: 'playing',
          controls: 1,
          hasVideo: false,
        },
        {
          metadata: {
            revision: 3,
            title: 'Song',
            artist: 'Singer',
            album: null,
            lyrics: null,
            artworkDataUrl: null,
            artworkUrl: null,
            positionMs: null,
            durationMs: null,
          },
        },
      );
      const card = page.locator('.receiver-audio-card');
      await expect
        .poll(() => card.locator('.receiver-audio-title').textContent(), kWait)
        .toBe('Song');
      expect(await card.locator('.receiver-audio-byline').textContent()).toBe('Singer');
      // Still the waiting page: an audio cast has no stage.
      expect(await castMode(page)).toBe('false');
      await card.getByRole('button', { name: '暂停' }).click();
      await card.getByRole('button', { name: '结束' }).click();
      await expect
        .poll(engineCalls, kWait)
        .toEqual(['control airplay a-1 pause', 'control airplay a-1 stop']);
      await install({});
      await expect.poll(() => card.count(), kWait).toBe(0);
    } finally {
      await close();
    }
  });

  test('an audio cast without metadata or play control', async () => {
    const { page, close } = await openReceiver();
    try {
      const card = page.locator('.receiver-audio-card');
      await install({
        active: true,
        token: 'a-2',
        kind: 'audio',
        protocol: 'airplay',
        state: 'paused',
      });
      await expect
        .poll(() => card.locator('.receiver-audio-title').textContent(), kWait)
        .toBe('正在投音频');
      expect(await card.locator('.receiver-audio-byline').textContent()).toBe('AirPlay 音频');
      // Without control bit 0 there is no play button.
      expect(await card.getByRole('button', { name: '播放' }).count()).toBe(0);
    } finally {
      await close();
    }
  });
});
