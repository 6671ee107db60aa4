// The television console against the real harness and Debian's adb, both inside a namespace
// of their own with the browser, the televisions in a second namespace behind a veth pair.
import './fixtures/page-bridge';

import { mkdir, readdir, readFile, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type Overlay, overlayBackend } from './fixtures/backend-overlay';
import type { Harness } from './fixtures/harness';
import { saveScreenshot } from './fixtures/screenshots';
import {
  type FakeTelevision,
  fakeTelevision,
  kTvAddresses,
  launchChromiumIn,
  makeTvWorld,
  startHarnessIn,
  type TvWorld,
} from './fixtures/tv-world';

const [kTvIp, kSilentIp] = kTvAddresses;
// Nothing listens there: adb's connection is refused.
const kClosedIp = kTvIp;
const kClosedPort = 5556;
const kSystemPackages = Array.from({ length: 120 }, (_, i) => `com.vendor.service${i}`);
const kStart = new Date('2026-12-16T05:00:00Z').getTime();

let world: TvWorld | null = null;
let harness: Harness;
let browser: Browser;
let tv: FakeTelevision;

beforeAll(async () => {
  world = await makeTvWorld();
  if (world === null) {
    return;
  }
  harness = await startHarnessIn(world);
  browser = await launchChromiumIn(world);
  tv = await fakeTelevision(world, {
    listen: `${kTvIp}:5555`,
    fixtures: {
      // An older television: "ps -A" says next to nothing, plain "ps" lists the processes.
      'ps -A': { stdout: 'bad option: -A\n' },
      'pm list packages -3': { stdout: 'package:com.example.player\npackage:com.example.idle\n' },
      'pm list packages -s': {
        stdout: kSystemPackages.map((name) => `package:${name}\n`).join(''),
      },
      'df -h /data': {
        stdout:
          'Filesystem Size Used Avail Use% Mounted on\n/dev/block/dm-5 25G 12.5G 12.5G 50% /data\n',
      },
    },
  });
  await fakeTelevision(world, { listen: `${kSilentIp}:5555`, mode: 'silent' });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  await world?.stop();
});

type Console = { page: Page; overlay: Overlay; log: string[]; close(): Promise<void> };

// The console window on a paused clock, with `storage` in its local storage before its first
// start (kept across reloads), every call recorded.
async function openConsole(storage: Record<string, string> = {}): Promise<Console> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const page = await context.newPage();
  page.setDefaultTimeout(8000);
  const log: string[] = [];
  page.on('console', (message) => log.push(message.text()));
  page.on('pageerror', (error) => log.push(`pageerror: ${error.message}`));
  await page.clock.install({ time: kStart });
  await page.clock.pauseAt(kStart + 1000);
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded') === null) {
      sessionStorage.setItem('seeded', '1');
      for (const [key, value] of Object.entries(items)) {
        localStorage.setItem(key, value);
      }
    }
  }, storage);
  const overlay = await overlayBackend(page, harness, {});
  await page.goto(`${harness.url}#/tv`);
  return { page, overlay, log, close: () => context.close() };
}

const lastDevice = (ip: string, port = 5555) => JSON.stringify({ ip, port });

describe('television console', () => {
  test('with automatic connection off the last device only fills the fields', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, overlay, close } = await openConsole({
      tv_last_device: lastDevice(kSilentIp!),
      tv_auto_connect: 'false',
    });
    try {
      await page.getByText('欢迎使用电视控制台').waitFor();
      expect(await page.title()).toBe('Velmora投屏');
      await saveScreenshot(page, 'tv-welcome');
      await page.getByRole('button', { name: '设置' }).click();
      const settings = page.getByRole('dialog', { name: '设置' });
      await settings.getByText(`上次连接: ${kSilentIp}:5555`).waitFor();
      expect(await settings.getByRole('switch', { name: '自动连接' }).isChecked()).toBe(false);
      await saveScreenshot(page, 'tv-settings-dialog');
      await settings.getByRole('button', { name: '关闭', exact: true }).last().click();
      await page.getByRole('button', { name: '立即连接设备' }).click();
      const dialog = page.getByRole('dialog', { name: '设备连接' });
      const fields = await Promise.all(
        ['IP 第1段', 'IP 第2段', 'IP 第3段', 'IP 第4段', '端口'].map((name) =>
          dialog.getByRole('textbox', { name }).inputValue(),
        ),
      );
      expect(fields).toEqual([...kSilentIp!.split('.'), '5555']);
      expect(overlay.callsOf('connect_adb')).toEqual([]);
    } finally {
      await close();
    }
  });

  test('a television that never answers fails after 15 s on the page clock', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, overlay, close } = await openConsole({ tv_last_device: lastDevice(kSilentIp!) });
    try {
      await page.getByRole('button', { name: '立即连接设备' }).click();
      const button = page.getByRole('button', { name: '手动连接' });
      // Over its button a running attempt offers "停止".
      await button.hover();
      await expect.poll(() => button.textContent()).toBe('停止');
      await page.getByRole('heading', { name: '设备连接' }).hover();
      await expect.poll(() => button.textContent()).toBe('连接中');
      expect(overlay.callsOf('connect_adb')).toEqual([{ ip: kSilentIp, port: 5555 }]);
      await page.getByText('扫描').first().waitFor();
      await saveScreenshot(page, 'tv-connecting');
      await page.clock.runFor(14_000);
      expect(await page.getByText(/^连接失败/).count()).toBe(0);
      await page.clock.runFor(1_000);
      await page.getByText('连接失败: 连接超时 (15s)').waitFor();
      await expect.poll(() => button.textContent()).toBe('连接');
      expect(await page.getByText('未连接设备').count()).toBe(1);
    } finally {
      await close();
    }
  });

  test('a second press cancels, and the late answer is ignored', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, overlay, log, close } = await openConsole({
      tv_last_device: lastDevice(kClosedIp!, kClosedPort),
      tv_auto_connect: 'false',
    });
    try {
      await page.getByRole('button', { name: '立即连接设备' }).click();
      const button = page.getByRole('button', { name: '手动连接' });
      await button.click();
      await button.click();
      await page.getByText('已取消连接').waitFor();
      expect(await button.textContent()).toBe('连接');
      // adb answers once both attempts and the server restart are over: a closed port.
      await expect
        .poll(() => log.find((line) => line.startsWith('[bridge] connect_adb failed: ')), {
          timeout: 20_000,
        })
        .toContain(`failed to connect to '${kClosedIp}:${kClosedPort}': Connection refused`);
      await page.evaluate(() => Promise.resolve());
      expect(await page.getByText(/^连接失败/).count()).toBe(0);
      expect(await page.getByText('未连接设备').count()).toBe(1);
      expect(overlay.callsOf('connect_adb')).toEqual([{ ip: kClosedIp, port: kClosedPort }]);
    } finally {
      await close();
    }
  });

  test('the scan lists both televisions, the last one first, and filters them', async ({
    skip,
  }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, close } = await openConsole({
      tv_last_device: lastDevice(kSilentIp!),
      tv_auto_connect: 'false',
    });
    try {
      await page.getByRole('button', { name: '立即连接设备' }).click();
      const list = page.getByRole('list', { name: '可用设备' });
      const rows = list.getByRole('listitem');
      await expect.poll(() => rows.count()).toBe(2);
      expect(await rows.nth(0).textContent()).toBe(
        `Android Device (${kSilentIp})上次连接${kSilentIp}连接`,
      );
      expect(await rows.nth(1).textContent()).toBe(`Android Device (${kTvIp})${kTvIp}连接`);
      await saveScreenshot(page, 'tv-device-dialog');
      await page
        .getByPlaceholder('搜索设备名称、IP地址或型号...')
        .fill(`0.${kTvIp!.split('.')[3]}`);
      await expect.poll(() => rows.count()).toBe(1);
      expect(await rows.nth(0).textContent()).toContain(`Android Device (${kTvIp})`);
      await page.getByPlaceholder('搜索设备名称、IP地址或型号...').fill('nothing like it');
      await page.getByText('没有找到匹配的设备').waitFor();
    } finally {
      await close();
    }
  });
});

// A console connected to the fake television at start (the last device, automatic connection).
async function connectedConsole(storage: Record<string, string> = {}): Promise<Console> {
  const opened = await openConsole({ tv_last_device: lastDevice(kTvIp!), ...storage });
  try {
    await opened.page.getByText(`已连接到 ${kTvIp}:5555`).waitFor({ timeout: 20_000 });
  } catch (error) {
    await opened.close();
    throw error;
  }
  return opened;
}

const shellRan = async (command: string) =>
  (await tv.services()).some(
    (service) => service.startsWith('shell') && service.endsWith(`:${command}`),
  );

describe('a connected television', () => {
  test('its apps: ps fallback, 50 system apps, names, a rename kept after reload', async ({
    skip,
  }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, overlay, close } = await connectedConsole();
    try {
      expect(overlay.callsOf('connect_adb')).toEqual([{ ip: kTvIp, port: 5555 }]);
      const card = page.getByRole('button', { name: /点击切换设备/ });
      expect(await card.textContent()).toContain('Fake TV');
      await page.getByRole('button', { name: '应用管理' }).click();
      const list = page.getByRole('list', { name: '应用列表' });
      const names = () => list.locator('.tv-app-name').allTextContents();
      await expect.poll(names).toEqual(['Player', 'Idle']);
      expect(await list.getByRole('listitem').first().textContent()).toContain('运行中');
      expect(await shellRan('ps')).toBe(true);
      await page.getByRole('button', { name: '系统应用' }).click();
      await expect.poll(async () => (await names()).length).toBe(50);
      expect((await names())[49]).toBe('Service49');
      await page.getByRole('button', { name: '用户应用' }).click();
      const idle = list.getByRole('listitem').filter({ hasText: 'com.example.idle' });
      await idle.getByRole('button', { name: '重命名' }).click();
      const input = page.getByRole('textbox', { name: '新的应用名称' });
      expect(await input.inputValue()).toBe('Idle');
      await saveScreenshot(page, 'tv-rename-dialog');
      await input.fill('  闲置应用 ');
      await page.getByRole('button', { name: '保存' }).click();
      await page.getByText('已更新应用名称').waitFor();
      await expect.poll(names).toEqual(['Player', '闲置应用']);
      await saveScreenshot(page, 'tv-apps');

      await page.reload();
      await page.getByText(`已连接到 ${kTvIp}:5555`).waitFor({ timeout: 20_000 });
      await page.getByRole('button', { name: '应用管理' }).click();
      await expect.poll(names).toEqual(['Player', '闲置应用']);
    } finally {
      await close();
    }
  });

  test('start, stop and uninstall reach the television', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, close } = await connectedConsole();
    try {
      await page.getByRole('button', { name: '应用管理' }).click();
      const list = page.getByRole('list', { name: '应用列表' });
      const row = (pkg: string) => list.getByRole('listitem').filter({ hasText: pkg });
      await row('com.example.player').getByRole('button', { name: '强制停止' }).click();
      await page.getByText('已停止 Player').waitFor();
      expect(await shellRan('am force-stop com.example.player')).toBe(true);
      await row('com.example.player').getByRole('button', { name: '启动' }).click();
      await page.getByText('已启动 Player').waitFor();
      expect(
        await shellRan('monkey -p com.example.player -c android.intent.category.LAUNCHER 1'),
      ).toBe(true);
      await row('com.example.idle').getByRole('button', { name: '卸载' }).click();
      const confirm = page.getByRole('alertdialog', { name: '卸载应用' });
      expect(await confirm.textContent()).toContain('确定要卸载 ');
      await saveScreenshot(page, 'tv-uninstall-confirm');
      await confirm.getByRole('button', { name: '卸载' }).click();
      await page.getByText('应用已卸载').waitFor();
      expect(await row('com.example.idle').count()).toBe(0);
      expect((await tv.services()).filter((service) => service.includes('uninstall'))).toEqual([
        expect.stringMatching(/uninstall.*com\.example\.idle/),
      ]);
    } finally {
      await close();
    }
  });

  test('installs by the dialog and by dropping Movie.APK; readme.txt is refused', async ({
    skip,
  }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const folder = join(harness.dataDir, '下载 目录');
    await mkdir(folder, { recursive: true });
    const picked = join(folder, 'my app.apk');
    const dropped = join(folder, 'Movie.APK');
    await writeFile(picked, Buffer.from('PK\x03\x04 picked package'));
    await writeFile(dropped, Buffer.from('PK\x03\x04 dropped package, a little longer'));
    const { page, close } = await connectedConsole();
    try {
      const installed = async () =>
        (await readdir(dirname(tv.installed(1))).catch(() => [])).length;
      const before = await installed();
      await saveScreenshot(page, 'tv-install');
      await harness.call('__harness_dialog_answer', { paths: [picked] });
      await page.getByRole('button', { name: '选择APK文件' }).click();
      await page.getByText('my app.apk 安装成功').waitFor({ timeout: 15_000 });
      await page.getByRole('button', { name: '屏幕录制' }).click();
      await harness.call('__harness_emit', {
        event: 'velmora://drag-drop',
        payload: { paths: [dropped], position: { x: 10, y: 10 } },
      });
      // A drop switches to the install section.
      await page.getByText('Movie.APK 安装成功').waitFor({ timeout: 15_000 });
      expect(await page.getByRole('heading', { name: '安装应用' }).count()).toBe(1);
      expect(await installed()).toBe(before + 2);
      expect(await readFile(tv.installed(before + 1))).toEqual(await readFile(picked));
      expect(await readFile(tv.installed(before + 2))).toEqual(await readFile(dropped));

      await harness.call('__harness_emit', {
        event: 'velmora://drag-drop',
        payload: { paths: [join(folder, 'readme.txt')], position: { x: 10, y: 10 } },
      });
      await page.getByText('请拖入有效的 APK 文件').waitFor();
      expect(await installed()).toBe(before + 2);
    } finally {
      await close();
    }
  });

  test('its details: 12.5G of 25G fills the storage bar to 50.0%', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, close } = await connectedConsole();
    try {
      await page.getByRole('button', { name: '设备信息' }).click();
      const meter = page.getByRole('meter', { name: '存储使用率' });
      expect(await meter.getAttribute('aria-valuetext')).toBe('50.0%');
      expect(await page.getByRole('region', { name: '存储空间 (/data)' }).textContent()).toContain(
        '总容量25G已用空间12.5G',
      );
      await saveScreenshot(page, 'tv-info');
    } finally {
      await close();
    }
  });

  test('the screen: a preview, then a 10 s recording that stops itself', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const saveFolder = join(harness.dataDir, 'captures', 'tv');
    const { page, overlay, close } = await connectedConsole({ screen_record_path: saveFolder });
    try {
      await page.getByRole('button', { name: '屏幕录制' }).click();
      const preview = page.getByRole('img', { name: '电视屏幕' });
      await preview.waitFor();
      expect(await preview.getAttribute('src')).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
      await saveScreenshot(page, 'tv-screen');
      await page.clock.runFor(2000);
      await expect.poll(() => overlay.callsOf('get_screen_preview').length).toBe(2);

      await page.getByRole('button', { name: '10秒' }).click();
      await page.getByRole('button', { name: '开始录制' }).click();
      await page.getByText('开始录制', { exact: true }).and(page.getByRole('status')).waitFor();
      expect(
        await shellRan(
          'screenrecord --verbose --bit-rate 6000000 --time-limit 10 /data/local/tmp/screen_record.mp4',
        ),
      ).toBe(true);
      await page.clock.runFor(9000);
      expect(await page.getByRole('timer').textContent()).toBe('正在录制 00:09');
      await saveScreenshot(page, 'tv-recording');
      // No screenshots are asked for while recording.
      expect(overlay.callsOf('get_screen_preview')).toHaveLength(2);
      await page.clock.runFor(1000);
      await page.getByText('已达到录制时长限制 (10秒)，自动停止并保存').waitFor();
      await page.getByText('录制完成').waitFor({ timeout: 15_000 });
      expect(overlay.callsOf('stop_screen_recording')).toEqual([
        { deviceId: `${kTvIp}:5555`, savePath: saveFolder },
      ]);
      expect(await shellRan('pkill -2 screenrecord')).toBe(true);
      const saved = (await readdir(saveFolder)).filter((name) =>
        /^Record_\d{8}_\d{6}\.mp4$/.test(name),
      );
      expect(saved).toHaveLength(1);
      expect((await stat(join(saveFolder, saved[0]!))).size).toBeGreaterThan(0);
    } finally {
      await close();
    }
  });

  test('disconnecting after confirmation', async ({ skip }) => {
    if (world === null) {
      skip('this machine refuses network namespaces');
    }
    const { page, overlay, close } = await connectedConsole();
    try {
      await page.getByRole('button', { name: '断开连接' }).click();
      const confirm = page.getByRole('alertdialog', { name: '断开连接' });
      expect(await confirm.textContent()).toContain('确定要断开当前设备的连接吗？');
      await saveScreenshot(page, 'tv-disconnect-confirm');
      await confirm.getByRole('button', { name: '断开' }).click();
      await page.getByText('已断开连接').waitFor();
      await page.getByText('欢迎使用电视控制台').waitFor();
      expect(overlay.callsOf('execute_adb_command').at(-1)).toEqual({
        args: ['disconnect', `${kTvIp}:5555`],
      });
    } finally {
      await close();
    }
  });
});
