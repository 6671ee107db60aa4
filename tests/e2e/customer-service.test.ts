// The customer-service dialog: its QR code from a fake service on loopback, the software
// information, log export, and log upload with its cancel.
import './fixtures/page-bridge';

import { forwardHttpFetch, kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
import { startFakeService } from './fixtures/fake-service';
import { saveScreenshot, useServices } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

const kQr =
  'data:image/svg+xml;base64,' +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240"><rect width="240" height="240" fill="#fff"/><rect x="20" y="20" width="60" height="60"/><rect x="160" y="20" width="60" height="60"/><rect x="20" y="160" width="60" height="60"/></svg>',
  ).toString('base64');

describe('customer-service dialog', () => {
  test('shows the QR code, the information and asks the service only once', async ({ page }) => {
    const service = await startFakeService();
    try {
      service.reply({ body: { code: 0, data: kQr } });
      await useServices(page, {
        customerServiceUrl: `${service.url}/orvaneapi/api/superc/velmora/config/customerService`,
      });
      await overlayBackend(page, { ...kQuietStartup, 'plugin:http|fetch': forwardHttpFetch });
      await page.getByRole('button', { name: '反馈问题' }).click();
      const dialog = page.getByRole('dialog', { name: '反馈问题' });
      await dialog.getByRole('img', { name: '客服微信二维码' }).waitFor();
      const text = await dialog.textContent();
      expect(text).toContain('Velmora投屏Desktop');
      expect(text).toContain('11:22:33:44:55:66');
      expect(text).toContain('192.168.1.20');
      const body = JSON.parse(service.requests[0]!.body);
      expect(Object.keys(body)).toEqual(['developer', 'device', 'param', 'user', 'runtime']);
      expect(body.developer).toMatchObject({ vercode: 1688, vername: '2.11.1688', dynamicCode: 3 });
      await saveScreenshot(page, 'customer-service-dialog');
      await dialog.getByRole('button', { name: '关闭' }).click();
      await page.getByRole('button', { name: '反馈问题' }).click();
      await dialog.getByRole('img', { name: '客服微信二维码' }).waitFor();
      expect(service.requests).toHaveLength(1);
    } finally {
      await service.close();
    }
  });

  test('a reply with code 1 leaves the box at 加载失败 and the next opening asks again', async ({
    page,
  }) => {
    const service = await startFakeService();
    try {
      service.reply({ body: { code: 1, data: kQr } });
      await useServices(page, { customerServiceUrl: `${service.url}/cs` });
      await overlayBackend(page, { ...kQuietStartup, 'plugin:http|fetch': forwardHttpFetch });
      await page.getByRole('button', { name: '反馈问题' }).click();
      await page.locator('.qr-box', { hasText: '加载失败' }).waitFor();
      await page
        .getByRole('dialog', { name: '反馈问题' })
        .getByRole('button', { name: '关闭' })
        .click();
      await page.getByRole('button', { name: '反馈问题' }).click();
      await expect.poll(() => service.requests.length).toBe(2);
    } finally {
      await service.close();
    }
  });

  test('export: a cancelled save dialog shows nothing, a chosen path exports', async ({ page }) => {
    let chosen: string | null = null;
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      'plugin:dialog|save': () => chosen,
      export_logs: () => ({ path: chosen }),
    });
    await page.getByRole('button', { name: '反馈问题' }).click();
    await page.getByRole('button', { name: '导出日志' }).click();
    await expect.poll(() => overlay.callsOf('plugin:dialog|save').length).toBe(1);
    expect(String(overlay.callsOf('plugin:dialog|save')[0]!.defaultPath)).toMatch(
      /^velmoracast_logs_\d{8}_\d{6}\.zip$/,
    );
    expect(overlay.callsOf('export_logs')).toHaveLength(0);
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    chosen = '/tmp/logs.zip';
    await page.getByRole('button', { name: '导出日志' }).click();
    await page
      .getByText('✅ 日志导出成功，已为您打开所在文件夹，请将该压缩包发送给客服。')
      .waitFor();
    expect(overlay.callsOf('export_logs')).toEqual([{ savePath: '/tmp/logs.zip' }]);
  });

  test('closing the progress dialog cancels the upload without any message', async ({ page }) => {
    let finishUpload: (error: Error) => void = () => undefined;
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      upload_feedback_logs: () =>
        new Promise((_resolve, reject) => {
          finishUpload = reject;
        }),
      cancel_feedback_log_upload: () => {
        finishUpload(new Error('已取消上传日志'));
        return null;
      },
    });
    await page.getByRole('button', { name: '反馈问题' }).click();
    await page.getByRole('button', { name: '上传日志' }).click();
    const progress = page.getByRole('dialog', { name: '上传日志中' });
    await progress.waitFor();
    expect(await page.getByRole('button', { name: '导出日志' }).isDisabled()).toBe(true);
    await progress.getByRole('button', { name: '取消上传' }).click();
    await expect.poll(() => overlay.callsOf('cancel_feedback_log_upload').length).toBe(1);
    await expect.poll(() => page.getByRole('button', { name: '上传日志' }).isEnabled()).toBe(true);
    expect(await progress.count()).toBe(0);
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
  });

  test('an upload shows its feedback id; another failure is reported', async ({ page }) => {
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      upload_feedback_logs: () => ({
        feedback_id: 987654,
        log_url: 'u',
        file_name: 'f.zip',
        skipped: false,
      }),
    });
    await page.getByRole('button', { name: '反馈问题' }).click();
    await page.getByRole('button', { name: '上传日志' }).click();
    const done = page.getByRole('dialog', { name: '上传完成' });
    await done.waitFor();
    expect(await done.locator('.feedback-id').textContent()).toBe('987654');
    await done.getByRole('button', { name: '关闭' }).first().click();
    overlay.set('upload_feedback_logs', () => {
      throw new Error('当前已有日志上传任务进行中');
    });
    await page.getByRole('button', { name: '上传日志' }).click();
    await page.getByText('❌ 上传日志失败: 当前已有日志上传任务进行中').waitFor();
    expect(await page.getByRole('dialog', { name: '上传日志中' }).count()).toBe(0);
  });
});
