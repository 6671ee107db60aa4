// The settings dialog: the record it writes, the back-end switches with their revert toasts,
// and the tab management.
import './fixtures/page-bridge';

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';

import { kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
import { saveScreenshot } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

// What the dialog shows of an entry of get_network_adapters.
type ListedAdapter = { id: string; name: string; type: string; ip: string };

const openSettings = async (page: import('playwright-core').Page) => {
  await page.getByRole('button', { name: '设置' }).click();
  await page.locator('[role="dialog"][data-loaded="true"]').waitFor();
};

describe('settings dialog', () => {
  test('the first start writes a whole record with the platform protocol', async ({
    page,
    harness,
  }) => {
    await overlayBackend(page, harness, kQuietStartup);
    await page.waitForSelector('.sidebar');
    await expect
      .poll(() =>
        page.evaluate(() =>
          window.__VELMORA_BRIDGE__!.invoke('plugin:store|get', {
            path: 'store.json',
            key: 'settings',
          }),
        ),
      )
      .toMatchObject({
        exists: true,
        value: {
          themeMode: 'system',
          mirrorProtocol: 'direct',
          connectionTimeout: 10,
          castReceiverEnabled: true,
        },
      });
    await openSettings(page);
    await saveScreenshot(page, 'settings-dialog');
  });

  test('a refused file-transfer switch reverts with one error toast and no second call', async ({
    page,
    harness,
  }) => {
    // A folder where the switch's file belongs: the real command cannot save it.
    await mkdir(join(harness.dataDir, '.velmoracast', 'file_transfer_receive.json'), {
      recursive: true,
    });
    const overlay = await overlayBackend(page, harness, kQuietStartup);
    await page.waitForSelector('.sidebar');
    await openSettings(page);
    const toggle = page.getByRole('switch', { name: '接收文件传输' });
    // An unreadable switch file reads as receiving switched on.
    expect(await toggle.isChecked()).toBe(true);
    await toggle.click();
    const toast = page.getByText(
      /^更新接收文件传输开关失败：Failed to save transfer receive config: /,
    );
    await toast.waitFor();
    expect(await toggle.isChecked()).toBe(true);
    expect(overlay.callsOf('set_transfer_receive_enabled')).toEqual([{ enabled: false }]);
    expect(await toast.count()).toBe(1);
  });

  test('the cast switches call the back end and confirm; automatic adapter sends null', async ({
    page,
    harness,
    skip,
  }) => {
    const overlay = await overlayBackend(page, harness, kQuietStartup);
    // The harness lists this machine's adapters; the dialog offers each one.
    const adapters = (await harness.call('get_network_adapters')) as ListedAdapter[];
    if (adapters.length === 0) {
      skip('this machine has no adapter with an IPv4 address');
    }
    await page.waitForSelector('.sidebar');
    await openSettings(page);
    const adapter = page.getByRole('combobox', { name: '投屏网卡' });
    await expect
      .poll(() => adapter.locator('option').allTextContents())
      .toEqual([
        '自动（Wi-Fi 优先）',
        ...adapters.map((a) => `${a.name}（${a.type === 'wifi' ? 'Wi-Fi' : '有线'} · ${a.ip}） `),
      ]);
    const chosen = adapters[0]!.id;
    await adapter.selectOption(chosen);
    await page.getByText('已切换投屏网卡').waitFor();
    // The first switch must have settled before the second one is made.
    await expect.poll(() => adapter.inputValue()).toBe(chosen);
    await expect.poll(() => adapter.isEnabled()).toBe(true);
    await adapter.selectOption('');
    await page.getByText('已恢复自动选择网卡').waitFor();
    expect(overlay.callsOf('set_cast_network_adapter').slice(-2)).toEqual([
      { adapterId: chosen },
      { adapterId: null },
    ]);
    await page.getByRole('switch', { name: 'AirPlay / DLNA 接收' }).click();
    await page.getByText('已关闭 AirPlay/DLNA 接收').waitFor();
    expect(await adapter.count()).toBe(0);
  });

  test('the theme choice is saved and applied to the page', async ({ page, harness }) => {
    await overlayBackend(page, harness, kQuietStartup);
    await page.waitForSelector('.sidebar');
    await openSettings(page);
    await page.getByRole('combobox', { name: '主题模式' }).selectOption('light');
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toBe('light');
    await page.reload();
    await page.waitForSelector('.sidebar');
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toBe('light');
  });
});
