// A direct session from start to stop on the real back end: harness, browser, a screen (Xvfb)
// and the fake television (velmora_fake_tv, which takes the negotiation and the media and
// control channels) all run in a network namespace of the test's own, the television on
// 127.0.0.1.
import './fixtures/page-bridge';

import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { launchChromium } from './fixtures/browser';
import { type Harness, startHarness } from './fixtures/harness';
import { connectTelevision, openMirrorPage } from './fixtures/mirror-page';
import { createNetns, type Netns } from './fixtures/netns';
import { chromiumPath, repoRoot } from './fixtures/paths';
import { saveScreenshot } from './fixtures/screenshots';
import { startXvfb, type Xvfb } from './fixtures/xvfb';

const kTv = '127.0.0.1';
const kFakeTv =
  process.env.VELMORA_FAKE_TV ??
  resolve(repoRoot, 'build/tests/integration/fake_tv/velmora_fake_tv');
const kAccept = {
  status: 'accept',
  sessionId: 'tv-session',
  ports: { video: 5001, audio: 5002, control: 5003 },
};
const kScript = {
  udp: [52358],
  http: { '27181': { replies: [{ status: 200, body: JSON.stringify(kAccept) }] } },
  tcp: [5990],
  control: { port: 5003 },
  video: { port: 5001 },
  audio: { port: 5002 },
};

type ShellCall = { op: string; [key: string]: unknown };
type TvEvent = { kind: string; [key: string]: unknown };

let netns: Netns;
let folder: string;
let tv: ChildProcess;
let xvfb: Xvfb;
let harness: Harness;
let browser: Browser;

// The fake television writes "R" on descriptor 3 once its ports are bound.
function startTv(script: string, log: string): Promise<ChildProcess> {
  const [program, ...args] = netns.wrap([
    kFakeTv,
    '--script',
    script,
    '--log',
    log,
    '--notify-fd',
    '3',
  ]);
  const child = spawn(program!, args, { stdio: ['ignore', 'inherit', 'inherit', 'pipe'] });
  return new Promise((done, fail) => {
    (child.stdio[3] as NodeJS.ReadableStream).once('data', () => done(child));
    child.once('exit', (code) => fail(new Error(`the fake television exited (code ${code})`)));
  });
}

beforeAll(async () => {
  if (!existsSync(kFakeTv)) {
    throw new Error(`${kFakeTv} is missing: build the velmora_fake_tv target`);
  }
  netns = await createNetns('mirror-run');
  folder = await mkdtemp(join(tmpdir(), 'velmora-mirror-run-'));
  await writeFile(join(folder, 'tv.json'), JSON.stringify(kScript));
  tv = await startTv(join(folder, 'tv.json'), join(folder, 'tv.log'));
  xvfb = await startXvfb(netns);
  harness = await startHarness({ wrap: netns.wrap, env: { DISPLAY: xvfb.display } });
  browser = await launchChromium(await netns.wrapper(chromiumPath));
});

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  xvfb?.stop();
  tv?.kill('SIGTERM');
  await netns?.remove();
  await rm(folder, { recursive: true, force: true });
});

const tvEvents = async (): Promise<TvEvent[]> =>
  (await readFile(join(folder, 'tv.log'), 'utf8'))
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line) as TvEvent);

const videoFrames = async () =>
  (await tvEvents()).filter((entry) => entry.kind === 'video_frame').length;

const trayTexts = async () =>
  ((await harness.call('__harness_shell_log')) as ShellCall[])
    .filter((call) => call.op === 'set_menu_text')
    .map((call) => call.text);

const toast = (page: Page, text: string) => page.getByRole('status').filter({ hasText: text });

describe('a direct session', () => {
  test('starts on a screen, follows a fit change and stops', async (context) => {
    const { page, overlay, close } = await openMirrorPage(browser, harness);
    context.onTestFailed(async () => {
      const log = overlay.callsOf('log_message').map((args) => String(args.msg));
      console.log(`page log:\n${log.slice(-120).join('\n')}`);
      console.log(`harness output:\n${harness.output()}`);
      console.log(`television log:\n${await readFile(join(folder, 'tv.log'), 'utf8')}`);
    });
    try {
      await connectTelevision(page, kTv);
      await page.getByRole('button', { name: '开始投屏' }).click();
      const picker = page.getByRole('dialog', { name: '选择屏幕' });
      await expect.poll(() => picker.locator('.source-name').count()).toBeGreaterThan(0);
      await picker.getByRole('button', { name: '确认投屏' }).click();

      await toast(page, '已启动 Direct 极速投屏').waitFor({ timeout: 30_000 });
      await expect.poll(trayTexts).toContain(`停止镜像 (电视 ${kTv})`);
      await expect.poll(videoFrames, { timeout: 10_000 }).toBeGreaterThan(0);
      await saveScreenshot(page, 'mirror-direct-running');

      await page
        .getByRole('radiogroup', { name: '显示方式' })
        .getByRole('radio', { name: /^裁切铺满/ })
        .click();
      // The line follows the running pipeline's answer to the change.
      await expect
        .poll(() => overlay.callsOf('log_message').map((args) => args.msg))
        .toContain('[Direct] 缩放模式已切换为 cover');
      expect(overlay.callsOf('update_direct_fit_mode')).toEqual([{ fitMode: 'cover' }]);

      await page.getByRole('button', { name: '停止投屏' }).click();
      await toast(page, '推流已停止').waitFor({ timeout: 15_000 });
      await expect.poll(trayTexts).toContain(`镜像投屏 (电视 ${kTv})`);
      expect(overlay.callsOf('stop_direct_streaming').length).toBe(1);
    } finally {
      await close();
    }
  });
});
