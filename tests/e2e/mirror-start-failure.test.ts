// A direct start against a television that is busy, on the real back end: harness, browser, a
// screen (Xvfb) and a scripted television with a fake feedback service all run in a network
// namespace of the test's own, the television on 127.0.0.1.
import './fixtures/page-bridge';

import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { launchChromium } from './fixtures/browser';
import { type Harness, startHarness } from './fixtures/harness';
import { createNetns, type Netns, type NetnsScript, runScriptInNetns } from './fixtures/netns';
import { chromiumPath } from './fixtures/paths';
import { connectTelevision, openMirrorPage } from './fixtures/mirror-page';
import { saveScreenshot } from './fixtures/screenshots';
import { startXvfb, type Xvfb } from './fixtures/xvfb';

// The harness's loopback HTTP switch admits 127.0.0.1 only: the heartbeat goes through the shell.
const kTv = '127.0.0.1';
const kFeedbackPort = 18090;

type Seen = { who: string; port: number; method: string; path: string; at: number };
type ShellCall = { op: string; [key: string]: unknown };

// The television refuses every negotiation as busy and answers anything else; the feedback
// service takes the upload. Each request is printed as one JSON line.
const kScript = `
  const http = require('node:http');
  const serve = (who, host, port, answer) =>
    new Promise((resolve) => {
      http.createServer((req, res) => {
        req.resume();
        req.on('end', () => {
          console.log(JSON.stringify({ who, port, method: req.method, path: req.url, at: Date.now() }));
          res.setHeader('Content-Type', 'application/json');
          res.end(JSON.stringify(answer(req.url)));
        });
      }).listen(port, host, resolve);
    });
  const tv = (path) => (path === '/cast/request' ? { status: 'reject', reason: 'busy' } : {});
  const feedback = (path) =>
    path.endsWith('/feedback/save')
      ? { code: 0, data: { feedbackId: 4242 } }
      : { success: true, code: 200, result: 'https://logs.example/f.zip' };
  Promise.all([
    ...[27181, 27180, 5990, 52358].map((port) => serve('tv', '${kTv}', port, tv)),
    serve('feedback', '127.0.0.1', ${kFeedbackPort}, feedback),
  ]).then(() => console.log('READY'));
`;

let netns: Netns;
let services: NetnsScript;
let xvfb: Xvfb;
let harness: Harness;
let browser: Browser;

beforeAll(async () => {
  netns = await createNetns('mirror-fail');
  services = await runScriptInNetns(netns, kScript);
  xvfb = await startXvfb(netns);
  harness = await startHarness({
    wrap: netns.wrap,
    env: {
      DISPLAY: xvfb.display,
      VELMORA_FEEDBACK_BASE_URL: `http://127.0.0.1:${kFeedbackPort}/orvaneapi`,
    },
  });
  browser = await launchChromium(await netns.wrapper(chromiumPath));
});

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  xvfb?.stop();
  await services?.stop();
  await netns?.remove();
});

const seen = (who: string): Seen[] =>
  services.lines.map((line) => JSON.parse(line) as Seen).filter((entry) => entry.who === who);

const trayTexts = async () =>
  ((await harness.call('__harness_shell_log')) as ShellCall[])
    .filter((call) => call.op === 'set_menu_text')
    .map((call) => call.text);

describe('a busy television', () => {
  test('explains the refusal, offers the detail and uploads the logs once', async () => {
    const { page, close } = await openMirrorPage(browser, harness);
    try {
      await connectTelevision(page, kTv);
      await expect.poll(trayTexts).toContain(`镜像投屏 (电视 ${kTv})`);

      await page.getByRole('button', { name: '开始投屏' }).click();
      const picker = page.getByRole('dialog', { name: '选择屏幕' });
      await expect.poll(() => picker.locator('.source-name').count()).toBeGreaterThan(0);
      await picker.getByRole('button', { name: '确认投屏' }).click();

      const failure = page.getByRole('alertdialog', { name: 'Direct 投屏启动失败' });
      await failure.waitFor({ timeout: 30_000 });
      expect(await failure.textContent()).toContain(
        '投屏没有成功启动。\n\n原因：电视端拒绝了本次投屏请求。\n\n建议：电视可能正在投屏或被其它应用占用，请退出电视上的投屏应用后重新投屏。',
      );
      // A failed start keeps the running view: the tray offers to stop.
      await expect.poll(trayTexts).toContain(`停止镜像 (电视 ${kTv})`);
      expect(seen('tv').filter((entry) => entry.path === '/cast/request').length).toBe(1);
      await saveScreenshot(page, 'mirror-start-failure');

      await failure.getByRole('button', { name: '详细错误' }).click();
      const detail = page.getByRole('dialog', { name: '错误详情' });
      const text = (await detail.locator('pre').textContent()) ?? '';
      expect(text).toContain('失败阶段：negotiate\n错误标识：direct_negotiation_failed\n');
      expect(text).toContain(`设备：电视 ${kTv} ${kTv}\n`);
      expect(text).toContain('\n\n原始错误：TV rejected: busy');
      await saveScreenshot(page, 'mirror-start-failure-detail');
      await detail.getByRole('button', { name: '关闭' }).click();

      await expect
        .poll(() => seen('feedback').filter((entry) => entry.path.endsWith('/feedback/save')))
        .toHaveLength(1);
    } finally {
      await close();
    }
  });

  test('the television is asked for "/" every 5 s', async () => {
    const { page, close } = await openMirrorPage(browser, harness);
    try {
      const before = seen('tv').filter((entry) => entry.path === '/').length;
      await connectTelevision(page, kTv);
      const beats = () =>
        seen('tv')
          .filter((entry) => entry.path === '/')
          .slice(before);
      await expect.poll(() => beats().length, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
      const [first, second, third] = beats();
      expect(first!.method).toBe('GET');
      // The beats leave on a 5 s timer, but each arrives after its own trip through the bridge
      // and the shell's HTTP client: bounds that a trip's delay cannot cross.
      expect(second!.at - first!.at).toBeGreaterThanOrEqual(3000);
      expect(third!.at - second!.at).toBeGreaterThanOrEqual(3000);
      expect(third!.at - first!.at).toBeGreaterThanOrEqual(8000);
    } finally {
      await close();
    }
  });
});
