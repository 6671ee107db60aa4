// What a fresh installation shows first, each screen on a harness with a data folder of its
// own: the mirroring panel's mode, and the file-transfer inbox's address when the adapters (the
// harness's fixture) know one while the default route and the inbox's start (no mDNS daemon
// here) give none. The harness and the browser run in a namespace of the test's own, which has
// no default route whatever this machine's network is.
import './fixtures/page-bridge';

import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type Harness, startHarness } from './fixtures/harness';
import { saveScreenshot } from './fixtures/screenshots';
import { openPage, type PageLog } from './fixtures/test';
import { launchChromiumIn, makeTvWorld, type TvWorld } from './fixtures/tv-world';

const kAddress = '198.51.100.10';
const adapter = (ip: string) => ({
  id: 'en1',
  name: 'en1',
  type: 'ethernet',
  ip,
  mac: '',
  status: 'connected',
  speed: '1 Gbps',
  wifiBand: null,
  wifiSsid: null,
});

// A fresh installation's start-up takes its time on a busy machine: the waits below are bounds,
// not expectations.
const kStartMs = 15_000;

let folder: string;
let world: TvWorld | null = null;
let browser: Browser;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), 'velmora-first-state-'));
  world = await makeTvWorld();
  if (world !== null) {
    browser = await launchChromiumIn(world);
  }
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await world?.stop();
  await rm(folder, { recursive: true, force: true });
});

// A harness on a fresh data folder, with `adapters` as its adapter listing, and a page on it.
async function freshInstallation(
  adapters: unknown[],
  body: (page: Page, adaptersFile: string, harness: Harness) => Promise<void>,
): Promise<void> {
  const adaptersFile = join(await mkdtemp(join(folder, 'adapters-')), 'adapters.json');
  await writeFile(adaptersFile, JSON.stringify(adapters));
  const pc = world!.pc;
  const harness = await startHarness({
    args: ['--adapters', adaptersFile],
    wrap: (argv) => ['ip', 'netns', 'exec', pc, ...argv],
  });
  const log: PageLog = { errors: [], console: [] };
  try {
    const { page, close } = await openPage(browser, harness, log, { loadTimeoutMs: kStartMs });
    try {
      await body(page, adaptersFile, harness);
    } finally {
      await close();
    }
  } finally {
    await harness.stop();
  }
  expect(log.errors).toEqual([]);
}

const inboxAddress = (page: Page) =>
  page.locator('.ft-device[data-conversation-id="__local_inbox__"] .ft-address');

async function openTransferScreen(page: Page): Promise<void> {
  await page.getByRole('button', { name: '文件传输', exact: true }).click();
  await inboxAddress(page).waitFor({ timeout: kStartMs });
}

// Network namespaces need root.
describe.skipIf(process.getuid?.() !== 0)('a fresh installation', () => {
  test('the mirroring panel starts in 影视 with its preset', async () => {
    await freshInstallation([], async (page, _adapters, harness) => {
      await page.locator('.mirror-direct-panel[data-loaded="true"]').waitFor({ timeout: kStartMs });
      const modes = page.getByRole('radiogroup', { name: '模式选择' });
      await expect
        .poll(() => modes.getByRole('radio', { checked: true }).innerText(), { timeout: kStartMs })
        .toMatch(/^影视/);
      // The values are the preset's: the custom sections stay hidden.
      expect(await page.getByText('投屏质量').count()).toBe(0);
      // Nothing was chosen, so nothing is stored yet.
      expect(
        await harness.call('plugin:store|get', {
          path: 'store.json',
          key: 'mirror_rtsp_settings',
        }),
      ).toEqual({ value: null, exists: false });
      await saveScreenshot(page, 'first-state-mirror');
    });
  });

  test('the inbox 本机 shows the address the adapters know', async () => {
    await freshInstallation([adapter(kAddress)], async (page) => {
      await openTransferScreen(page);
      // The inbox did not start (no mDNS daemon): the address comes without a port.
      await expect
        .poll(() => inboxAddress(page).innerText(), { timeout: kStartMs })
        .toBe(`${kAddress} · 接收服务启动中`);
      await saveScreenshot(page, 'first-state-transfer-inbox');
    });
  });

  test('an address that comes later replaces 局域网地址获取中', async () => {
    await freshInstallation([], async (page, adaptersFile) => {
      await openTransferScreen(page);
      expect(await inboxAddress(page).innerText()).toBe('局域网地址获取中');
      await writeFile(adaptersFile, JSON.stringify([adapter(kAddress)]));
      // The page's network-connection change event: the screen looks at the adapters again.
      await page.evaluate(() =>
        (navigator as Navigator & { connection: EventTarget }).connection.dispatchEvent(
          new Event('change'),
        ),
      );
      await expect
        .poll(() => inboxAddress(page).innerText(), { timeout: kStartMs })
        .toBe(`${kAddress} · 接收服务启动中`);
    });
  });
});
