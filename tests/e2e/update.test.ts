// The update check against a fake update service on loopback, reached through the shell's
// http plugin; the download opens through the shell's opener, which the harness records.
import './fixtures/page-bridge';

import { overlayBackend } from './fixtures/backend-overlay';
import { type FakeReply, type FakeService, startFakeService } from './fixtures/fake-service';
import type { Harness } from './fixtures/harness';
import { saveScreenshot, useServices } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

const release = (filePath: string) => ({
  code: 200,
  result: {
    versionName: 'v1.10.0',
    remark: '修复若干问题\n<img src=x onerror="window.__pwned=1">',
    filePath,
  },
});

// Points the page at `service` and starts it again; the overlay only records the calls.
async function start(page: import('playwright-core').Page, harness: Harness, service: FakeService) {
  await harness.call('__harness_shell_clear');
  await useServices(page, {
    updateBaseUrl: `${service.url}/orvaneapi/api/plugin/v1/appVer`,
  });
  return overlayBackend(page, harness, {});
}

const openedUrls = async (harness: Harness) =>
  ((await harness.call('__harness_shell_log')) as { op: string; url?: string }[])
    .filter((call) => call.op === 'open_url')
    .map((call) => call.url);

describe('update check', () => {
  test('the silent check marks the new version; the manual one opens the dialog', async ({
    page,
    harness,
  }) => {
    const service = await startFakeService();
    try {
      service.reply({
        body: release('https://download.velmora-cast.example/v1.10.0.exe'),
      });
      const overlay = await start(page, harness, service);
      await page.locator('.sidebar-footer .badge', { hasText: '新版本' }).waitFor();
      expect(service.requests[0]!.path).toBe(
        '/orvaneapi/api/plugin/v1/appVer/latest?packageName=tv.zuno.velmora.cast.pc&os=windows_x86&channel=official',
      );
      expect(overlay.callsOf('log_message').map((args) => String(args.msg))).toContain(
        '[JS-Update] Version Check: Local=1.5.663, Remote=v1.10.0, HasUpdate=true',
      );
      await page.getByRole('button', { name: '设置' }).click();
      await page.getByRole('button', { name: '检查更新' }).click();
      const dialog = page.getByRole('dialog', { name: '发现新版本' });
      await dialog.waitFor();
      // Release notes are text: the markup shows as written and never runs.
      expect(await dialog.locator('.release-notes').textContent()).toContain('<img src=x');
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBe(
        undefined,
      );
      await saveScreenshot(page, 'update-dialog');
      await dialog.getByRole('button', { name: '立即下载' }).click();
      await expect
        .poll(() => openedUrls(harness))
        .toEqual(['https://download.velmora-cast.example/v1.10.0.exe']);
      await expect.poll(() => dialog.count()).toBe(0);
    } finally {
      await service.close();
    }
  });

  test('a download address that is not https is never opened', async ({ page, harness }) => {
    const service = await startFakeService();
    try {
      service.reply({ body: release('file:///etc/passwd') });
      const overlay = await start(page, harness, service);
      await page.locator('.sidebar-footer .badge').waitFor();
      await page.getByRole('button', { name: '设置' }).click();
      await page.getByRole('button', { name: '检查更新' }).click();
      const dialog = page.getByRole('dialog', { name: '发现新版本' });
      await dialog.getByRole('button', { name: '立即下载' }).click();
      expect(overlay.callsOf('plugin:shell|open')).toEqual([]);
      expect(await openedUrls(harness)).toEqual([]);
      expect(await dialog.isVisible()).toBe(true);
    } finally {
      await service.close();
    }
  });

  test.for<[string, FakeReply]>([
    ['the service is down', { status: 503, body: {} }],
    ['the reply has code 0', { body: { code: 0, data: { versionName: '9.9.9' } } }],
    ['the version is the same', { body: { code: 200, data: { versionName: '1.5.663' } } }],
  ])('when %s the manual check says it is up to date', async ([, reply], { page, harness }) => {
    const service = await startFakeService();
    try {
      service.reply(reply);
      await start(page, harness, service);
      await page.waitForSelector('.sidebar');
      await page.getByRole('button', { name: '设置' }).click();
      await page.getByRole('button', { name: '检查更新' }).click();
      await page.getByText('当前已是最新版本').waitFor();
      expect(await page.getByRole('dialog', { name: '发现新版本' }).count()).toBe(0);
    } finally {
      await service.close();
    }
  });
});
