// The phone receiver window's page against the real harness. The adapter list is a fixture of
// documentation addresses, so the phone receiver's own start fails for real ("failed"); the
// other phases arrive as status events the harness emits, as the receiver publishes them.
import './fixtures/page-bridge';

import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type Overlay, overlayBackend } from './fixtures/backend-overlay';
import { launchChromium } from './fixtures/browser';
import { type Harness, startHarness } from './fixtures/harness';

let folder: string;
// The back end's status reaches the page through its 200 ms event loop, metadata through the
// page's 1000 ms poll.
const kWait = { timeout: 5000 };
// A receiver's start on a loaded machine has taken over 20 s.
const kStartWait = { timeout: 60_000 };

let harness: Harness;
let browser: Browser;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), 'velmora-receiver-'));
  const adapters = join(folder, 'adapters.json');
  await writeFile(
    adapters,
    JSON.stringify([
      {
        id: 'wl',
        name: 'wl',
        type: 'wifi',
        ip: '192.0.2.20',
        mac: '',
        status: 'connected',
        speed: null,
        wifiBand: null,
        wifiSsid: null,
      },
    ]),
  );
  harness = await startHarness({ wrap: (argv) => [...argv, '--adapters', adapters] });
  browser = await launchChromium();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  await rm(folder, { recursive: true, force: true });
});

type Receiver = { page: Page; overlay: Overlay; close(): Promise<void> };

async function openReceiver(): Promise<Receiver> {
  const context = await browser.newContext({ viewport: { width: 420, height: 760 } });
  const page = await context.newPage();
  page.setDefaultTimeout(8000);
  await page.goto(`${harness.url}#/phone-receiver`);
  const overlay = await overlayBackend(page, harness, {});
  return { page, overlay, close: () => context.close() };
}

const status = (fields: Record<string, unknown>) => ({
  phase: 'listening',
  label: '等待手机连接',
  bindIp: null,
  signalingPort: null,
  ssid: null,
  connected: false,
  error: null,
  ...fields,
});

const emitStatus = (fields: Record<string, unknown>) =>
  harness.call('__harness_emit', { event: 'pontiro-receiver-status', payload: status(fields) });

const heading = (page: Page) => page.locator('.receiver-waiting-heading').textContent();

// Every heading the page shows from now on, in order.
async function recordHeadings(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __headings: string[] }).__headings = seen;
    const note = () => {
      const text = document.querySelector('.receiver-waiting-heading')?.textContent ?? '';
      if (seen[seen.length - 1] !== text) {
        seen.push(text);
      }
    };
    note();
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  return () => page.evaluate(() => (window as unknown as { __headings: string[] }).__headings);
}

describe('receiver window', () => {
  test('the waiting page for each phase', async () => {
    const { page, close } = await openReceiver();
    try {
      expect(await page.title()).toBe('手机投屏到电脑');
      // Nothing can bind a documentation address: the real start failed with its text.
      await expect.poll(() => heading(page), kWait).toBe('接收服务启动失败');
      const reported = (await harness.call('get_receiver_status')) as { error: string };
      expect(await page.locator('.receiver-waiting-line').textContent()).toBe(reported.error);
      expect(await page.getByTitle('重新启动接收服务').textContent()).toBe('重新启动');

      await emitStatus({ phase: 'failed', label: '启动失败', error: null });
      await expect
        .poll(() => page.locator('.receiver-waiting-line').textContent(), kWait)
        .toBe('请确认电脑已连接无线网络后重试');

      await emitStatus({});
      await expect.poll(() => heading(page), kWait).toBe('等待手机连接');
      const tabs = page.getByRole('tablist', { name: '投屏方式' }).getByRole('tab');
      expect(await tabs.allTextContents()).toEqual(['安卓镜像', '苹果镜像', '影视投屏']);
      expect(await tabs.first().getAttribute('aria-selected')).toBe('true');
      const guide = page.getByRole('tabpanel');
      // No bindIp: an empty tail, and no address or same-network line.
      expect(await guide.textContent()).toBe(' 用 Velmora手机版 搜索并连接 Velmora投屏_(pc)');
      expect(await page.locator('.receiver-waiting-footer').textContent()).toBe('');
      expect(await page.getByRole('button', { name: '搜索不到设备？重启服务' }).count()).toBe(1);

      await emitStatus({ bindIp: '192.168.1.23', ssid: 'Home 5G' });
      await expect
        .poll(() => guide.textContent(), kWait)
        .toBe(' 用 Velmora手机版 搜索并连接 Velmora投屏_23(pc)');
      expect(await page.locator('.receiver-waiting-footer').textContent()).toBe(
        '本机无线地址 192.168.1.23当前 Wi-Fi Home 5G请确认手机与电脑连接同一个 Wi-Fi',
      );
      // The guides follow the cast receiver's real status: both protocols while it runs (on a
      // loaded machine its start may still be under way here)...
      await expect
        .poll(async () => {
          const cast = (await harness.call('get_cast_status')) as {
            enabled: boolean;
            protocols: string[];
          };
          return (
            cast.enabled && cast.protocols.includes('airplay') && cast.protocols.includes('dlna')
          );
        }, kStartWait)
        .toBe(true);
      await tabs.nth(1).click();
      await expect
        .poll(() => guide.textContent(), kWait)
        .toBe(' 苹果设备（手机、Pad等）打开 控制中心 → 点 「屏幕镜像」 → 选 Velmora投屏_23(pc)');
      await tabs.nth(2).click();
      await expect
        .poll(() => guide.textContent(), kWait)
        .toBe(' 手机视频 App 里点 TV → 选 Velmora投屏_23(pc)');
      // ...and neither once receiving is switched off.
      await harness.call('set_cast_receiver_enabled', { enabled: false });
      await expect.poll(() => guide.textContent(), kWait).toBe('DLNA 接收未启用（可在设置中打开）');
      await tabs.nth(1).click();
      expect(await guide.textContent()).toBe('AirPlay 接收未启用（可在设置中打开）');
      await harness.call('set_cast_receiver_enabled', { enabled: true });

      await emitStatus({ phase: 'starting', label: '启动中' });
      await expect.poll(() => heading(page), kWait).toBe('正在启动接收服务');
      expect(await page.locator('.receiver-waiting-line').textContent()).toBe(
        '正在检测无线网络并准备镜像接收',
      );
      await emitStatus({ phase: 'stopped', label: '未启动' });
      await expect.poll(() => heading(page), kWait).toBe('接收服务未启动');
      expect(await page.locator('.receiver-waiting-line').textContent()).toBe(
        '接收服务将在Velmora投屏运行期间保持监听',
      );
    } finally {
      await close();
    }
  });

  test('the restart runs the discovery restart, then reads the status again', async () => {
    const { page, overlay, close } = await openReceiver();
    try {
      await expect.poll(() => heading(page), kWait).toBe('接收服务启动失败');
      await emitStatus({});
      await page.getByRole('button', { name: '搜索不到设备？重启服务' }).click();
      // The cold start of the phone receiver fails again; the command still answers null, and
      // the status read after it is the failed one.
      const readAfterRestart = () => {
        const names = overlay.calls.map((call) => call.cmd);
        const restart = names.indexOf('restart_discovery_service');
        return restart >= 0 && names.indexOf('get_receiver_status', restart) > restart;
      };
      await expect.poll(readAfterRestart, { timeout: 15_000 }).toBe(true);
      await expect.poll(() => heading(page), kWait).toBe('接收服务启动失败');
      expect(await page.getByRole('button', { name: '重新启动' }).isEnabled()).toBe(true);
    } finally {
      await close();
    }
  });

  test('the disconnect shows the waiting page at once and ignores stopped and starting', async () => {
    const { page, overlay, close } = await openReceiver();
    try {
      await expect.poll(() => heading(page), kWait).toBe('接收服务启动失败');
      await emitStatus({
        phase: 'connected',
        label: '已连接',
        connected: true,
        bindIp: '192.0.2.20',
      });
      const disconnect = page.getByRole('button', { name: '断开' });
      await disconnect.waitFor();
      expect(await disconnect.getAttribute('title')).toBe('断开当前手机');
      // A phone session sends the user's mute choice.
      await expect
        .poll(() => overlay.callsOf('set_receiver_muted'), kWait)
        .toContainEqual({ muted: false });
      const headings = await recordHeadings(page);
      await disconnect.click();
      // The real start fails and publishes "starting" then "failed"; only "failed" shows.
      await expect.poll(() => heading(page), { timeout: 15_000 }).toBe('接收服务启动失败');
      const names = overlay.calls.map((call) => call.cmd);
      const stop = names.indexOf('stop_receiver');
      expect(names.indexOf('start_receiver', stop)).toBeGreaterThan(stop);
      const seen = await headings();
      expect(seen[1]).toBe('等待手机连接');
      expect(seen).not.toContain('正在启动接收服务');
      expect(seen).not.toContain('接收服务未启动');
      expect(seen[seen.length - 1]).toBe('接收服务启动失败');
    } finally {
      await close();
    }
  });
});
