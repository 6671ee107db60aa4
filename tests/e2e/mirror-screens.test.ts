// The mirror screen, the direct panel and the device dialog on the real back end. Harness and
// browser run in a network namespace of their own (only loopback), where listeners on 127.0.0.9
// stand in for a television: its service ports, its negotiation answer and its media channels.
// The device search runs for real there.
import './fixtures/page-bridge';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import type { Harness } from './fixtures/harness';
import { type MirrorWorld, openMirrorPage, startMirrorWorld } from './fixtures/mirror-page';
import { createNetns, listenInNetns, type Netns, type TcpListeners } from './fixtures/netns';
import { saveScreenshot } from './fixtures/screenshots';

const kTvAddress = '127.0.0.9';
// Alive (all of 127/8 answers) but without a television service.
const kOtherAddress = '127.0.0.10';
const kAccept = JSON.stringify({
  status: 'accept',
  sessionId: 'tv-session',
  ports: { video: 5001, audio: 5002, control: 5003 },
});
const kTvPorts = [
  { port: 27181, json: kAccept },
  ...[5990, 5001, 5002, 5003].map((port) => ({ port })),
];

type VideoSource = { id: string; name: string; type: string };

let netns: Netns;
let listeners: TcpListeners;
let world: MirrorWorld;
let harness: Harness;
let browser: Browser;

beforeAll(async () => {
  netns = await createNetns('mirror');
  listeners = await listenInNetns(netns, kTvAddress, kTvPorts);
  world = await startMirrorWorld(netns);
  ({ harness, browser } = world);
});

afterAll(async () => {
  await world?.stop();
  await listeners?.stop();
  await netns?.remove();
});

const mirrorPage = () => openMirrorPage(browser, harness);

// The tray's mirroring item as the recording shell holds it.
async function trayMirrorText(): Promise<string | undefined> {
  const state = (await harness.call('__harness_shell_state')) as {
    tray_menu: { id: string; text: string }[];
  };
  return state.tray_menu.find((entry) => entry.id === 'tray_mirror')?.text;
}

const dialog = (page: Page) => page.getByRole('dialog', { name: '连接设备' });

async function connectByAddress(page: Page, address: string) {
  const manual = dialog(page).getByRole('region', { name: '手动连接' });
  await manual.getByLabel('设备IP地址').fill(address);
  await manual.getByRole('button', { name: '连接', exact: true }).click();
}

describe('device dialog', () => {
  test('asks for a device, refuses bad addresses and connects one with a service', async () => {
    const { page, overlay, close } = await mirrorPage();
    try {
      await page.getByRole('button', { name: '点击连接设备' }).click();
      await dialog(page).waitFor();
      // The real search in a namespace without televisions.
      await expect.poll(() => overlay.callsOf('search_devices').length).toBeGreaterThan(0);
      expect(overlay.callsOf('search_devices')[0]).toEqual({ mode: 'casting' });
      await saveScreenshot(page, 'mirror-device-dialog');

      await connectByAddress(page, '192.168.1.256');
      await dialog(page).getByText('IP地址格式不正确').waitFor();
      expect(overlay.callsOf('probe_tv_service')).toEqual([]);

      await connectByAddress(page, kOtherAddress);
      await dialog(page)
        .getByText('该 IP 上没有电视端服务：这台设备在，但不是电视（或多半是电视的 IP 变了）。')
        .waitFor({ timeout: 10_000 });

      await connectByAddress(page, kTvAddress);
      await dialog(page).waitFor({ state: 'detached', timeout: 10_000 });
      await page.getByText(`已选择 电视 ${kTvAddress}`).waitFor();
      expect(overlay.callsOf('probe_tv_service')).toEqual([
        { ip: kOtherAddress },
        { ip: kTvAddress },
      ]);
      expect(await page.evaluate(() => window.localStorage.getItem('last_manual_ip'))).toBe(
        kTvAddress,
      );
      // Reopened, it offers the last address on its card.
      await page.getByRole('button', { name: '点击更换设备' }).click();
      const last = dialog(page).getByRole('region', { name: '上次连接设备' });
      expect(await last.textContent()).toContain(`电视 ${kTvAddress}${kTvAddress}`);
      await saveScreenshot(page, 'mirror-device-dialog-last');
    } finally {
      await close();
    }
  });
});

describe('direct panel', () => {
  test('streams a screen of the real source list, changes the fit and stops', async () => {
    const { page, overlay, close } = await mirrorPage();
    try {
      await page.locator('.mirror-direct-panel[data-loaded="true"]').waitFor();
      // Whether or not the last television was restored, the chip opens the dialog.
      await page.locator('.direct-device-chip').click();
      await connectByAddress(page, kTvAddress);
      await page.getByText(`已选择 电视 ${kTvAddress}`).waitFor({ timeout: 10_000 });
      // A new television means a new assessment, with its address.
      await expect
        .poll(() => overlay.callsOf('assess_cast_network'))
        .toContainEqual({
          targetIp: kTvAddress,
        });

      await page
        .getByRole('radiogroup', { name: '模式选择' })
        .getByRole('radio', { name: /^游戏/ })
        .click();
      await expect
        .poll(() =>
          harness.call('plugin:store|get', { path: 'store.json', key: 'mirror_rtsp_settings' }),
        )
        .toMatchObject({
          value: {
            // Whatever the class of this loopback-only network, a game runs at 60 fps.
            mode: 'game',
            fps: 60,
            profile: 'motion',
          },
        });

      const listed = (await harness.call('get_video_sources')) as VideoSource[];
      const screens = listed.filter((source) => source.type === 'monitor');
      await page.getByRole('button', { name: '开始投屏' }).click();
      const picker = page.getByRole('dialog', { name: '选择屏幕' });
      await picker.waitFor();
      expect(screens.length).toBeGreaterThan(0);
      await expect
        .poll(() => picker.locator('.source-name').allTextContents())
        .toEqual(screens.map((source) => source.name));
      // Each screen's preview arrives from the real capture.
      await expect
        .poll(() => picker.locator('img.source-thumbnail').count(), { timeout: 10_000 })
        .toBe(screens.length);
      // The open picker asks for the list again every 2 s.
      const before = overlay.callsOf('get_video_sources').length;
      await expect
        .poll(() => overlay.callsOf('get_video_sources').length, { timeout: 5000 })
        .toBeGreaterThan(before);
      await saveScreenshot(page, 'mirror-source-picker');
      await picker.getByRole('button', { name: '确认投屏' }).click();
      await page.getByText('已启动 Direct 极速投屏').waitFor({ timeout: 30_000 });
      expect(overlay.callsOf('start_direct_streaming')).toHaveLength(1);
      expect(overlay.callsOf('start_direct_streaming')[0]).toMatchObject({
        sourceId: screens[0]!.id,
        config: expect.objectContaining({ host: kTvAddress }),
      });
      await page.getByText(`正在投屏到 电视 ${kTvAddress}`).waitFor();
      await expect.poll(trayMirrorText).toBe(`停止镜像 (电视 ${kTvAddress})`);
      await saveScreenshot(page, 'mirror-direct-running');

      // A fit change goes to the running pipeline.
      await page
        .getByRole('radiogroup', { name: '显示方式' })
        .getByRole('radio', { name: /^全屏拉伸/ })
        .click();
      await expect
        .poll(() => overlay.callsOf('update_direct_fit_mode'))
        .toEqual([{ fitMode: 'fill' }]);
      expect(await harness.call('update_direct_fit_mode', { fitMode: 'fill' })).toBeNull();

      await page.getByRole('button', { name: '停止投屏' }).click();
      await page.getByText('推流已停止').waitFor({ timeout: 10_000 });
      await page.getByText('准备开始镜像投屏').waitFor();
      await expect.poll(trayMirrorText).toBe(`镜像投屏 (电视 ${kTvAddress})`);
      await expect(harness.call('update_direct_fit_mode', { fitMode: 'fill' })).rejects.toThrow(
        'Direct streaming is not running',
      );
    } finally {
      await close();
    }
  }, 60_000);
});
