// An RTSP session on the real back end: the harness (with its media server and GStreamer sender
// on a screen of Xvfb) and the browser in namespace "pc", the fake television in "tv" on a veth
// pair. The television plays each pushed address with rtspsrc; the page's test hook starts the
// session, which no screen does.
import './fixtures/page-bridge';

import { type ChildProcess, execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import type { Overlay } from './fixtures/backend-overlay';
import { type Harness, startHarness } from './fixtures/harness';
import {
  connectTelevision,
  emitViewEvent,
  enableViewEvents,
  openMirrorPage,
} from './fixtures/mirror-page';
import type { Netns } from './fixtures/netns';
import { repoRoot } from './fixtures/paths';
import { launchChromiumIn, makeTvWorld, type TvWorld } from './fixtures/tv-world';
import { startXvfb, type Xvfb } from './fixtures/xvfb';

const execFileAsync = promisify(execFile);

const kTv = '10.77.0.2';
const kPc = '10.77.0.1';
const kFakeTv =
  process.env.VELMORA_FAKE_TV ??
  resolve(repoRoot, 'build/tests/integration/fake_tv/velmora_fake_tv');
const kMediaServerDir = resolve(repoRoot, 'build/src/bin/mediaserver');
// An Intel adapter beside a virtual display driver: the sender captures the X screen.
const kHostAnswers = {
  gpu_info:
    '[{"AdapterCompatibility":"Intel Corporation","Name":"Intel UHD"},{"Name":"IddSampleDriver Device"}]',
  os_info: null,
};
// What the RTSP panel hands over.
const kPanelValues = {
  resolution: '1280x720',
  fps: 30,
  bitrate: 3000,
  audio: false,
  profile: 'motion',
  fitMode: 'contain',
};

type TvEvent = {
  kind: string;
  port?: number;
  rtsp?: string;
  [key: string]: unknown;
};

let world: TvWorld | null;
let folder: string;
let tv: ChildProcess;
let xvfb: Xvfb;
let harness: Harness;
let browser: Browser;

const inPc = (argv: string[]) => ['ip', 'netns', 'exec', world!.pc, ...argv];

// The fake television writes "R" on descriptor 3 once its ports are bound.
function startTv(script: string, log: string): Promise<ChildProcess> {
  const argv = [kFakeTv, '--script', script, '--log', log, '--notify-fd', '3'];
  const child = spawn('ip', ['netns', 'exec', world!.tv, ...argv], {
    stdio: ['ignore', 'inherit', 'inherit', 'pipe'],
  });
  return new Promise((done, fail) => {
    (child.stdio[3] as NodeJS.ReadableStream).once('data', () => done(child));
    child.once('exit', (code) => fail(new Error(`the fake television exited (code ${code})`)));
  });
}

beforeAll(async () => {
  for (const program of [kFakeTv, join(kMediaServerDir, 'MediaServer')]) {
    if (!existsSync(program)) {
      throw new Error(`${program} is missing: build velmora_fake_tv and MediaServer`);
    }
  }
  world = await makeTvWorld();
  if (world === null) {
    return;
  }
  folder = await mkdtemp(join(tmpdir(), 'velmora-mirror-rtsp-'));
  await writeFile(join(folder, 'host.json'), JSON.stringify(kHostAnswers));
  await writeFile(
    join(folder, 'tv.json'),
    JSON.stringify({
      udp: [52358, 52359],
      tcp: [27181],
      push_stream: { play: true },
    }),
  );
  tv = await startTv(join(folder, 'tv.json'), join(folder, 'tv.log'));
  xvfb = await startXvfb({ name: world.pc, wrap: inPc } as Netns);
  harness = await startHarness({
    wrap: inPc,
    env: { DISPLAY: xvfb.display, VELMORA_NO_PULSE: '1' },
    args: ['--resource-dir', kMediaServerDir, '--host-answers', join(folder, 'host.json')],
  });
  browser = await launchChromiumIn(world);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  xvfb?.stop();
  tv?.kill('SIGTERM');
  await world?.stop();
  if (folder !== undefined) {
    await rm(folder, { recursive: true, force: true });
  }
});

const tvEvents = async (kind: string): Promise<TvEvent[]> =>
  (await readFile(join(folder, 'tv.log'), 'utf8'))
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line) as TvEvent)
    .filter((event) => event.kind === kind);

const logLines = (overlay: Overlay) =>
  overlay.callsOf('log_message').map((args) => String(args.msg));

// The media server the harness started (the sender publishes to it), by its pid in "pc".
async function mediaServerPid(): Promise<number> {
  const { stdout } = await execFileAsync('ip', ['netns', 'pids', world!.pc]);
  for (const pid of stdout.split(/\s+/).filter((text) => text !== '')) {
    const name = await readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '');
    if (name.trim() === 'MediaServer') {
      return Number(pid);
    }
  }
  throw new Error('no MediaServer runs in "pc"');
}

describe('an RTSP session', () => {
  test('is pushed to the television, played, and recovered under its name', async (context) => {
    if (world === null) {
      context.skip('network namespaces cannot be made here');
    }
    const { page, overlay, close } = await openMirrorPage(browser, harness);
    // Where a run stopped: the page's last log lines and what the television saw.
    context.onTestFailed(async () => {
      console.log(`page log:\n${logLines(overlay).slice(-120).join('\n')}`);
      console.log(`television log:\n${await readFile(join(folder, 'tv.log'), 'utf8')}`);
    });
    try {
      await enableViewEvents(page);
      await connectTelevision(page, kTv);
      await emitViewEvent(page, 'update:selectedSourceId', 'monitor-0');
      await emitViewEvent(page, 'start-rtsp', kPanelValues);
      await page
        .getByRole('status')
        .filter({ hasText: 'RTSP 推流已开始' })
        .waitFor({ timeout: 60_000 });

      const [call] = overlay.callsOf('start_mirroring') as {
        rtspUrl: string;
      }[];
      const name = /\/live\/(desktop_[0-9a-z]+_[0-9a-f]{16})$/.exec(call!.rtspUrl)?.[1];
      expect(name).toBeDefined();
      const tvUrl = `rtsp://${kPc}:8554/live/${name}`;
      const pushes = await tvEvents('push_stream');
      expect(pushes.map((event) => [event.port, event.rtsp])).toEqual([
        [52358, tvUrl],
        [52359, tvUrl],
      ]);
      expect(pushes[0]!.data).toMatchObject({
        action: 'APP_PUSH_STREAM',
        phoneIp: kPc,
        deviceName: 'PC-Cast',
        ip: kTv,
        port: 52358,
        from: 'tv.zuno.mobile.velmora.cast.pc',
      });
      // The television's rtspsrc is counted as the stream's player.
      await expect
        .poll(() => logLines(overlay).filter((line) => line.startsWith('[RTSP Player]')), {
          timeout: 15_000,
        })
        .toEqual([expect.stringMatching(/^\[RTSP Player\] session_count=1 source=/)]);
      await page.getByText('投屏进行中').waitFor();
      await page.getByText('您选择的屏幕正在投放到大屏设备').waitFor();

      // The media server dies under the sender: the sender fails, and the session restarts it
      // under the same name, which the television is told again and plays again.
      process.kill(await mediaServerPid(), 'SIGKILL');
      await expect
        .poll(() => logLines(overlay), { timeout: 15_000 })
        .toContain('[RTSP Recovery] 检测到 sender 失败，准备执行第 1 次自动恢复');
      // The restart starts a media server and a sender anew, as slow as the first start on a
      // busy machine.
      await expect
        .poll(async () => (await tvEvents('push_stream')).length, {
          timeout: 60_000,
        })
        .toBe(4);
      const urls = (overlay.callsOf('start_mirroring') as { rtspUrl: string }[]).map(
        (args) => args.rtspUrl,
      );
      expect(urls).toEqual([call!.rtspUrl, call!.rtspUrl]);
      expect((await tvEvents('push_stream')).every((event) => event.rtsp === tvUrl)).toBe(true);
      await expect
        .poll(async () => (await tvEvents('player_started')).length, {
          timeout: 15_000,
        })
        .toBe(2);
      await expect
        .poll(
          async () =>
            Number(
              await harness.call('get_rtsp_player_session_count', {
                rtspUrl: tvUrl,
              }),
            ),
          {
            timeout: 15_000,
          },
        )
        .toBe(1);

      await emitViewEvent(page, 'stop');
      await page.getByRole('status').filter({ hasText: '推流已停止' }).waitFor({ timeout: 15_000 });
      await page.getByText('投屏进行中').waitFor({ state: 'detached' });
    } finally {
      await close();
    }
  }, 240_000);
});
