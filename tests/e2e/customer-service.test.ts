// The customer-service dialog: its QR code from a fake service on loopback (fetched by the
// shell's http plugin), the software information, log export into a real zip, and log upload
// to the fake feedback service with its cancel.
import './fixtures/page-bridge';

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
import { startFakeService } from './fixtures/fake-service';
import type { Harness } from './fixtures/harness';
import { saveScreenshot, useServices } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

const kQr =
  'data:image/svg+xml;base64,' +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240"><rect width="240" height="240" fill="#fff"/><rect x="20" y="20" width="60" height="60"/><rect x="160" y="20" width="60" height="60"/><rect x="20" y="160" width="60" height="60"/></svg>',
  ).toString('base64');

type ShellCall = { op: string; [key: string]: unknown };

const shellCalls = async (harness: Harness, op: string) =>
  ((await harness.call('__harness_shell_log')) as ShellCall[]).filter((call) => call.op === op);

const answerNextFileDialog = (harness: Harness, paths: string[] | null) =>
  harness.call('__harness_dialog_answer', { paths });

const kSaved = (id: number) => (path: string) =>
  path.endsWith('/feedback/save')
    ? { body: { code: 0, data: { feedbackId: id } } }
    : { body: { success: true, code: 200, result: 'https://logs.example/f.zip' } };

describe('customer-service dialog', () => {
  test('shows the QR code, the information and asks the service only once', async ({
    page,
    harness,
  }) => {
    const service = await startFakeService();
    try {
      service.reply({ body: { code: 0, data: kQr } });
      await useServices(page, {
        customerServiceUrl: `${service.url}/orvaneapi/api/superc/velmora/config/customerService`,
      });
      await overlayBackend(page, harness, kQuietStartup);
      await page.getByRole('button', { name: '反馈问题' }).click();
      const dialog = page.getByRole('dialog', { name: '反馈问题' });
      await dialog.getByRole('img', { name: '客服微信二维码' }).waitFor();
      const text = await dialog.textContent();
      expect(text).toContain('Velmora投屏Desktop');
      // This machine's own identity, as the harness reports it: the wired adapter's MAC
      // address (the first hardware address otherwise) and the local address.
      const adapters = (await harness.call('get_network_adapters')) as {
        type: string;
        mac: string;
      }[];
      const wired =
        adapters.find((a) => a.type === 'ethernet')?.mac ??
        String(await harness.call('get_local_mac_address'));
      expect(text).toContain(wired);
      expect(text).toContain(
        String(await harness.call('get_local_ip_for_target', { targetIp: null })),
      );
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
      await page.reload();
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

  test('export: a cancelled save dialog writes nothing, a chosen path gets the log zip', async ({
    page,
    harness,
  }) => {
    await harness.call('__harness_shell_clear');
    await answerNextFileDialog(harness, null);
    await page.getByRole('button', { name: '反馈问题' }).click();
    await page.getByRole('button', { name: '导出日志' }).click();
    await expect.poll(async () => (await shellCalls(harness, 'file_dialog')).length).toBe(1);
    const [dialog] = await shellCalls(harness, 'file_dialog');
    expect(dialog).toMatchObject({ mode: 'save_file' });
    expect(String(dialog!.default_path)).toMatch(/^velmoracast_logs_\d{8}_\d{6}\.zip$/);
    await expect.poll(() => page.getByRole('button', { name: '导出日志' }).isEnabled()).toBe(true);
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    expect(await shellCalls(harness, 'spawn_detached')).toEqual([]);

    const zip = join(harness.dataDir, 'exported', 'logs.zip');
    await answerNextFileDialog(harness, [zip]);
    await page.getByRole('button', { name: '导出日志' }).click();
    await page
      .getByText('✅ 日志导出成功，已为您打开所在文件夹，请将该压缩包发送给客服。')
      .waitFor();
    // The file manager is asked to show it.
    expect((await shellCalls(harness, 'spawn_detached')).map((call) => call.argv)).toEqual([
      expect.arrayContaining([`['file://${zip}']`]),
    ]);
    expect(readFileSync(zip).subarray(0, 4).toString('latin1')).toBe('PK\x03\x04');
    // The archive holds the application log the back end wrote during this run.
    expect(execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' })).toMatch(/\.log$/m);
  });

  test('closing the progress dialog cancels a stalled upload without any message', async ({
    page,
    feedback,
  }) => {
    feedback.reply({ stall: true });
    await page.getByRole('button', { name: '反馈问题' }).click();
    await page.getByRole('button', { name: '上传日志' }).click();
    const progress = page.getByRole('dialog', { name: '上传日志中' });
    await progress.waitFor();
    // The back end is waiting on the feedback service.
    await expect.poll(() => feedback.requests.length).toBe(1);
    expect(await page.getByRole('button', { name: '导出日志' }).isDisabled()).toBe(true);
    await progress.getByRole('button', { name: '取消上传' }).click();
    // The cancel drops the connection the back end was waiting on.
    await expect.poll(() => feedback.requests[0]!.abandoned).toBe(true);
    await expect.poll(() => page.getByRole('button', { name: '上传日志' }).isEnabled()).toBe(true);
    expect(await progress.count()).toBe(0);
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    expect(feedback.requests).toHaveLength(1);
  });

  test('an upload shows its feedback id; a refused one is reported', async ({ page, feedback }) => {
    feedback.reply(kSaved(987654));
    await page.getByRole('button', { name: '反馈问题' }).click();
    await page.getByRole('button', { name: '上传日志' }).click();
    const done = page.getByRole('dialog', { name: '上传完成' });
    await done.waitFor();
    expect(await done.locator('.feedback-id').textContent()).toBe('987654');
    const upload = feedback.requests[1]!;
    expect(upload.body).toContain('name="feedbackId"\r\n\r\n987654');
    await done.getByRole('button', { name: '关闭' }).first().click();

    feedback.reply({ body: { code: 7, message: '反馈服务维护中' } });
    await page.getByRole('button', { name: '上传日志' }).click();
    await page.getByText('❌ 上传日志失败: 反馈服务维护中').waitFor();
    expect(await page.getByRole('dialog', { name: '上传日志中' }).count()).toBe(0);
  });
});
