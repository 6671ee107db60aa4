// Start-up of the main window against the harness: the layout with its placeholders, and the
// three outcomes of the abnormal-exit recovery.
import './fixtures/page-bridge';

import { kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
import { saveScreenshot, useServices } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

const uncleanExit = {
  dump: null,
  has_abnormal_exit: true,
  has_crash_evidence: false,
  has_dump: false,
  has_panic: false,
  panic: null,
  report: {
    detected_at: '2026-03-10T10:00:00+08:00',
    previous_state: { updated_at: '2026-03-10T09:59:00+08:00' },
    reason: 'previous_run_did_not_exit_cleanly',
  },
};

const crashed = {
  ...uncleanExit,
  has_crash_evidence: true,
  has_panic: true,
  panic: {
    captured_at: '2026-03-10T09:58:00+08:00',
    message: 'index out of range',
    location: 'src/app/x.cpp:7',
  },
};

describe('start-up', () => {
  test('with the bare harness the main window shows its navigation and placeholders', async ({
    page,
    pageLog,
  }) => {
    await page.waitForSelector('.sidebar');
    const tabs = await page.locator('.sidebar-tab').allTextContents();
    expect(tabs).toEqual(['镜像投屏', '文件传输', '电脑媒体库', '格式转换', '电视控制台']);
    expect(await page.textContent('.content-area')).toContain('not available in this build');
    // Missing commands never surface as a crash notice or a page error.
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    expect(pageLog.errors).toEqual([]);
    await saveScreenshot(page, 'main-layout');
  });

  test('an unclean exit shows its notice, uploads nothing and clears the report', async ({
    page,
  }) => {
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      get_abnormal_exit_report: () => uncleanExit,
      clear_abnormal_exit_report: () => null,
      auto_upload_crash_logs: () => {
        throw new Error('must not upload');
      },
    });
    const notice = page.getByRole('alertdialog', { name: '检测到上次未正常退出' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain('异常检测时间：2026-03-10T10:00:00+08:00');
    // Escape does not dismiss it.
    await page.keyboard.press('Escape');
    expect(await notice.isVisible()).toBe(true);
    expect(overlay.callsOf('clear_abnormal_exit_report')).toHaveLength(0);
    await notice.getByRole('button', { name: '我知道了' }).click();
    await expect.poll(() => overlay.callsOf('clear_abnormal_exit_report').length).toBe(1);
    expect(overlay.callsOf('auto_upload_crash_logs')).toHaveLength(0);
  });

  test('crash evidence is uploaded and cleared before the notice shows the feedback id', async ({
    page,
  }) => {
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      get_abnormal_exit_report: () => crashed,
      auto_upload_crash_logs: () => ({
        feedback_id: 4242,
        log_url: 'u',
        file_name: 'crash.zip',
        skipped: false,
      }),
      clear_abnormal_exit_report: () => null,
    });
    const notice = page.getByRole('alertdialog', { name: '检测到上次崩溃' });
    await notice.waitFor();
    const text = await notice.textContent();
    expect(text).toContain('系统已自动上传崩溃日志，反馈ID：4242');
    expect(text).toContain('位置：src/app/x.cpp:7');
    const order = overlay.calls
      .map((call) => call.cmd)
      .filter((cmd) => cmd.includes('crash') || cmd.includes('abnormal'));
    expect(order).toEqual([
      'get_abnormal_exit_report',
      'auto_upload_crash_logs',
      'clear_abnormal_exit_report',
    ]);
    await saveScreenshot(page, 'crash-recovery-notice');
  });

  test('a failed upload says so and keeps the report for the next start', async ({ page }) => {
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      get_abnormal_exit_report: () => crashed,
      auto_upload_crash_logs: () => {
        throw new Error('当前已有日志上传任务进行中');
      },
      clear_abnormal_exit_report: () => null,
    });
    const notice = page.getByRole('alertdialog', { name: '检测到上次崩溃' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain(
      '已尝试自动上传崩溃日志，但本次上传失败：当前已有日志上传任务进行中',
    );
    await notice.getByRole('button', { name: '我知道了' }).click();
    expect(overlay.callsOf('clear_abnormal_exit_report')).toHaveLength(0);
    // The next start tries again.
    await page.reload();
    await page.getByRole('alertdialog', { name: '检测到上次崩溃' }).waitFor();
    expect(overlay.callsOf('auto_upload_crash_logs')).toHaveLength(2);
  });

  test('an auxiliary window never runs the recovery', async ({ page }) => {
    const overlay = await overlayBackend(page, {
      ...kQuietStartup,
      get_abnormal_exit_report: () => crashed,
      get_recent_debug_log_history: () => [],
    });
    await page.goto(`${page.url().split('#')[0]}#/debug-logs`);
    await page.getByRole('heading', { name: '统一实时日志' }).first().waitFor();
    await expect
      .poll(() => overlay.callsOf('get_recent_debug_log_history').length)
      .toBeGreaterThan(0);
    expect(overlay.callsOf('get_abnormal_exit_report')).toHaveLength(0);
  });

  test.for([
    [111, true],
    [112, false],
  ] as const)(
    'a Chrome %i engine shows the outdated notice: %s',
    async ([major, outdated], { browser, harness }) => {
      const context = await browser.newContext({
        viewport: { width: 1020, height: 670 },
        userAgent: `Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/${major}.0.0.0 Safari/537.36 Edg/${major}.0.0.0`,
      });
      try {
        const page = await context.newPage();
        // The maker's services stay on loopback here too.
        await useServices(page, {
          updateBaseUrl: 'http://127.0.0.1:9/closed',
          customerServiceUrl: 'http://127.0.0.1:9/closed',
          trackingUrl: 'http://127.0.0.1:9/closed',
        });
        await page.goto(harness.url);
        if (outdated) {
          await page.getByRole('heading', { name: '系统组件版本过低' }).waitFor();
          expect(await page.textContent('body')).toContain(
            `检测到您当前的 WebView2 (Chromium ${major}) 版本过老，`,
          );
          expect(await page.locator('.sidebar').count()).toBe(0);
          await saveScreenshot(page, 'outdated-engine-notice');
        } else {
          await page.waitForSelector('.sidebar');
        }
      } finally {
        await context.close();
      }
    },
  );
});
