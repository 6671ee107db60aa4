// The media library view against the real harness: an adapter fixture of documentation
// addresses, the real WebDAV media server (with its mDNS records on an avahi of its own, so the
// harness and Chromium run in a network namespace), the tray's toggle, and the QR code read
// back from the screenshot with zbarimg.
import './fixtures/page-bridge';

import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';

import { overlayBackend } from './fixtures/backend-overlay';
import { type Harness, startHarness } from './fixtures/harness';
import { repoRoot } from './fixtures/paths';
import { saveScreenshot } from './fixtures/screenshots';
import { openPage, type PageLog } from './fixtures/test';
import { launchChromiumIn, makeTvWorld, type TvWorld } from './fixtures/tv-world';

const run = promisify(execFile);
// Its inner mode runs a private system bus and avahi-daemon (serving the link "vwd0").
const kWebdavNetns = resolve(repoRoot, 'tests/integration/webdav_netns.sh');

// Listed Wi-Fi first: the view must sort the Ethernet adapters before it.
const kAdapters = [
  { id: 'wl0', name: 'wl0', type: 'wifi', ip: '192.0.2.20', speed: null },
  { id: 'veth0', name: 'veth0', type: 'virtual', ip: '192.0.2.30', speed: null },
  { id: 'en1', name: 'en1', type: 'ethernet', ip: '198.51.100.10', speed: '1 Gbps' },
  { id: 'en2', name: 'en2', type: 'ethernet', ip: '198.51.100.11', speed: null },
].map((adapter) => ({ mac: '', status: 'connected', wifiBand: null, wifiSsid: null, ...adapter }));

type Status = { path: string; port: number; username: string | null; password: string | null };

let folder: string;
let share: string;
let world: TvWorld | null = null;
let harness: Harness;
let browser: Browser;
let opened: { page: Page; close(): Promise<void> } | null = null;

// The namespace's own loopback: these ports are free there.
let nextPort = 18296;
const freePort = () => nextPort++;

// avahi serves the link by the name the namespace script gives it.
async function nameLinkForAvahi(ns: string): Promise<void> {
  const { stdout } = await run('ip', ['-n', ns, '-o', 'link', 'show', 'type', 'veth']);
  const link = /^\d+: ([^@:]+)/.exec(stdout)?.[1];
  if (link === undefined) {
    throw new Error(`no veth link in ${ns}`);
  }
  await run('ip', ['-n', ns, 'link', 'set', link, 'down']);
  await run('ip', ['-n', ns, 'link', 'set', link, 'name', 'vwd0']);
  await run('ip', ['-n', ns, 'link', 'set', 'vwd0', 'up']);
}

const kRoot = process.getuid?.() === 0;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), 'velmora-media-'));
  share = join(folder, 'share');
  await mkdir(share);
  await writeFile(join(share, 'clip.mp4'), 'not really a video');
  const adapters = join(folder, 'adapters.json');
  await writeFile(adapters, JSON.stringify(kAdapters));
  const daemons = join(folder, 'daemons');
  await mkdir(daemons);
  world = kRoot ? await makeTvWorld() : null;
  if (world === null) {
    return;
  }
  const pc = world.pc;
  await nameLinkForAvahi(pc);
  harness = await startHarness({
    args: ['--adapters', adapters],
    wrap: (argv) => [
      'ip',
      'netns',
      'exec',
      pc,
      'unshare',
      '--mount',
      '--propagation',
      'private',
      kWebdavNetns,
      '--inner',
      '',
      'velmora-media',
      daemons,
      ...argv,
    ],
  });
  browser = await launchChromiumIn(world);
}, 90_000);

afterEach(async () => {
  await opened?.close();
  opened = null;
  await harness?.call('stop_media_server');
});

afterAll(async () => {
  await browser?.close();
  // The namespace script may end before the harness: the namespace goes first.
  await world?.stop();
  await harness?.stop();
  await rm(folder, { recursive: true, force: true });
});

async function openMediaView(): Promise<Page> {
  const log: PageLog = { errors: [], console: [] };
  opened = await openPage(browser, harness, log);
  const { page } = opened;
  await page.getByRole('button', { name: '电脑媒体库' }).click();
  await page.getByRole('heading', { name: '电脑媒体库' }).waitFor();
  return page;
}

const view = (page: Page) => page.locator('.media-library');
const statusText = (page: Page) =>
  view(page).getByRole('region', { name: '媒体服务状态' }).locator('strong').first().innerText();
const address = (page: Page) => view(page).getByTitle('点击复制').innerText();

async function chooseFolder(page: Page, path: string) {
  await harness.call('__harness_dialog_answer', { paths: [path] });
  await view(page).getByRole('button', { name: '选择', exact: true }).click();
  await expect.poll(() => view(page).getByPlaceholder('选择媒体文件夹').inputValue()).toBe(path);
}

const storeValue = (page: Page, key: string) =>
  page.evaluate(
    (name) =>
      window.__VELMORA_BRIDGE__!.invoke('plugin:store|get', { path: 'store.json', key: name }),
    key,
  );

// The library's answer to a listing, from inside the namespace.
async function propfind(port: number, login?: string): Promise<number> {
  const { stdout } = await run('ip', [
    'netns',
    'exec',
    world!.pc,
    'curl',
    '-s',
    '-o',
    '/dev/null',
    '-w',
    '%{http_code}',
    '-X',
    'PROPFIND',
    '-H',
    'Depth: 1',
    ...(login === undefined ? [] : ['-u', login]),
    `http://127.0.0.1:${port}/`,
  ]);
  return Number(stdout);
}

describe.skipIf(!kRoot)('media library view', () => {
  test('with nothing saved the first Ethernet adapter is chosen; no folder sends nothing', async () => {
    const page = await openMediaView();
    const overlay = await overlayBackend(page, harness, {});
    await page.getByRole('button', { name: '电脑媒体库' }).click();
    const cards = view(page).locator('.media-adapter');
    await expect
      .poll(() => cards.locator('.media-adapter-name').allInnerTexts())
      .toEqual(['en1', 'en2', 'wl0', 'veth0']);
    expect(await view(page).locator('[aria-pressed="true"]').innerText()).toContain('使用中');
    expect(await view(page).locator('[aria-pressed="true"] .media-adapter-name').innerText()).toBe(
      'en1',
    );
    expect(await cards.first().innerText()).toContain('198.51.100.10 • 1 Gbps');
    expect(await address(page)).toBe('http://198.51.100.10:8296');
    await saveScreenshot(page, 'files-media-library-stopped');

    await view(page).getByRole('button', { name: '启动服务' }).click();
    await page.getByText('请先选择媒体文件夹').waitFor();
    expect(overlay.callsOf('start_media_server')).toEqual([]);
    expect(await statusText(page)).toBe('服务已停止');

    // A card chosen is saved and comes back with the next page.
    await cards.filter({ hasText: 'wl0' }).click();
    expect(await address(page)).toBe('http://192.0.2.20:8296');
    await expect
      .poll(() => storeValue(page, 'last_network_adapter_id'))
      .toEqual({ exists: true, value: 'wl0' });
    await page.reload();
    await page.getByRole('button', { name: '电脑媒体库' }).click();
    await expect.poll(() => address(page)).toBe('http://192.0.2.20:8296');
    await cards.filter({ hasText: 'en1' }).click();
    await expect
      .poll(() => storeValue(page, 'last_network_adapter_id'))
      .toEqual({ exists: true, value: 'en1' });
  });

  test('a start with authentication off sends no credentials; the QR code reads the address', async () => {
    const port = freePort();
    const page = await openMediaView();
    await chooseFolder(page, share);
    // The folder shows before its save is done.
    await expect
      .poll(() => storeValue(page, 'last_media_path'))
      .toEqual({ exists: true, value: share });
    await view(page).getByRole('textbox', { name: '服务端口' }).fill(String(port));

    // Values typed while authentication was on stay out of the request once it is off.
    const auth = view(page).getByRole('switch', { name: '启用密码认证' });
    await auth.check();
    await view(page).getByRole('textbox', { name: '用户名' }).fill('someone');
    await auth.uncheck();
    await view(page).getByRole('button', { name: '启动服务' }).click();
    await expect.poll(() => statusText(page)).toBe('服务运行中');
    await page.getByText('大屏设备现在可以通过连接地址访问您的媒体库').waitFor();

    const status = (await harness.call('check_media_server_status')) as Status;
    expect(status).toMatchObject({ path: share, port, username: null, password: null });
    expect(await propfind(port)).toBe(207);

    const expected = `http://198.51.100.10:${port}`;
    expect(await address(page)).toBe(expected);
    await view(page).locator('canvas.media-qr').waitFor();
    const shot = await saveScreenshot(page, 'files-media-library-running');
    const { stdout } = await run('zbarimg', ['--raw', '-q', shot]);
    expect(stdout.trim()).toBe(expected);

    // Copying shows its note for two seconds.
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await view(page).getByTitle('点击复制').click();
    await page.getByText('已复制到剪贴板').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(expected);
    await page.clock.runFor(2100);
    expect(await page.getByText('已复制到剪贴板').count()).toBe(0);

    await view(page).getByRole('button', { name: '停止服务' }).click();
    await page.getByText('媒体服务已停止').waitFor();
    expect(await harness.call('check_media_server_status')).toBeNull();
  });

  test('with authentication on, the installation password guards the library', async () => {
    const port = freePort();
    for (const [cmd, args] of [
      ['load', {}],
      ['set', { key: 'last_media_path', value: share }],
      ['save', {}],
    ] as const) {
      await harness.call(`plugin:store|${cmd}`, { path: 'store.json', ...args });
    }
    const page = await openMediaView();
    // The stopped view takes the saved folder.
    await expect.poll(() => view(page).getByPlaceholder('选择媒体文件夹').inputValue()).toBe(share);
    await view(page).getByRole('textbox', { name: '服务端口' }).fill(String(port));
    await view(page).getByRole('switch', { name: '启用密码认证' }).check();

    await expect
      .poll(() => storeValue(page, 'media_default_password'))
      .toMatchObject({ exists: true });
    const saved = (await storeValue(page, 'media_default_password')) as { value: string };
    expect(saved.value).toMatch(/^\d{6}$/);
    await page.getByText('密码: ••••••').waitFor();
    await view(page).getByRole('button', { name: '显示', exact: true }).click();
    await page.getByText(`密码: ${saved.value}`).waitFor();
    await page.getByText('用户名: qz').waitFor();
    await saveScreenshot(page, 'files-media-library-auth');

    await view(page).getByRole('button', { name: '启动服务' }).click();
    await expect.poll(() => statusText(page)).toBe('服务运行中');
    expect(await harness.call('check_media_server_status')).toMatchObject({
      username: 'qz',
      password: saved.value,
    });
    expect(await propfind(port)).toBe(401);
    expect(await propfind(port, `qz:${saved.value}`)).toBe(207);

    // A second page of the same installation keeps the password drawn once.
    await opened!.close();
    const again = await openMediaView();
    await expect.poll(() => statusText(again)).toBe('服务运行中');
    expect(await storeValue(again, 'media_default_password')).toEqual(saved);
  });

  test('a start from the tray shows as running within one status period', async () => {
    const port = freePort();
    // The tray starts with the settings of the last start.
    await harness.call('start_media_server', { path: share, port, username: null, password: null });
    await harness.call('stop_media_server');
    const page = await openMediaView();
    await expect.poll(() => statusText(page)).toBe('服务已停止');

    await harness.call('__harness_menu_click', { id: 'tray_toggle_media' });
    await expect.poll(() => statusText(page), { timeout: 5000 }).toBe('服务运行中');
    await expect.poll(() => address(page)).toBe(`http://198.51.100.10:${port}`);

    // And a stop from the tray is seen the same way.
    await harness.call('__harness_menu_click', { id: 'tray_toggle_media' });
    await expect.poll(() => statusText(page), { timeout: 5000 }).toBe('服务已停止');
  });
});
