// Start-up of the main window against the harness: the layout with its placeholders, and the
// outcomes of the abnormal-exit recovery after a real killed or crashed previous run.
import './fixtures/page-bridge';

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Browser, Page } from 'playwright-core';

import { overlayBackend } from './fixtures/backend-overlay';
import type { FakeService } from './fixtures/fake-service';
import { type Harness, startHarness } from './fixtures/harness';
import { saveScreenshot } from './fixtures/screenshots';
import { describe, expect, harnessOptionsFor, openPage, type PageLog, test } from './fixtures/test';

type AbnormalExitReport = {
  has_abnormal_exit: boolean;
  has_crash_evidence: boolean;
  has_dump: boolean;
  dump: { dump_file?: string } | null;
  report?: { detected_at?: string };
};

const report = (harness: Harness) =>
  harness.call('get_abnormal_exit_report') as Promise<AbnormalExitReport>;

// Runs `body` on a harness started on the data folder of a previous run that ended by `signal`:
// SIGKILL leaves a run that never exited cleanly, SIGSEGV also the crash handler's dump.
async function afterEndedRun(
  feedback: FakeService,
  signal: 'SIGKILL' | 'SIGSEGV',
  body: (harness: Harness) => Promise<void>,
): Promise<void> {
  const dataDir = await mkdtemp(join(tmpdir(), 'velmora-e2e-crash-'));
  try {
    const previous = await startHarness(harnessOptionsFor(feedback, { dataDir }));
    // Its start-up has recorded the run (and installed the crash handler) by then.
    await expect
      .poll(async () => {
        const diagnostics = (await previous.call('get_debug_diagnostics')) as {
          runtime_state?: { status?: string };
        };
        return diagnostics.runtime_state?.status;
      })
      .toBe('running');
    await previous.kill(signal);
    const harness = await startHarness(harnessOptionsFor(feedback, { dataDir }));
    try {
      await body(harness);
    } finally {
      await harness.stop();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
}

async function withPage<T>(
  browser: Browser,
  harness: Harness,
  run: (page: Page, log: PageLog) => Promise<T>,
  options: { route?: string } = {},
): Promise<T> {
  const log: PageLog = { errors: [], console: [] };
  const { page, close } = await openPage(browser, harness, log, options);
  try {
    return await run(page, log);
  } finally {
    await close();
  }
}

// The font families Chromium drew the text of the first `selector` match with.
async function renderedFonts(page: Page, selector: string): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((font) => font.familyName);
  } finally {
    await cdp.detach();
  }
}

const savedFeedback = (id: number) => (path: string) =>
  path.endsWith('/feedback/save')
    ? { body: { code: 0, data: { feedbackId: id } } }
    : { body: { success: true, code: 200, result: 'https://logs.example/crash.zip' } };

describe('start-up', () => {
  test('with the bare harness the main window shows its navigation and placeholders', async ({
    page,
    pageLog,
  }) => {
    await page.waitForSelector('.sidebar');
    const tabs = await page.locator('.sidebar-tab').allTextContents();
    expect(tabs).toEqual(['镜像投屏', '文件传输', '电脑媒体库', '格式转换', '电视控制台']);
    // The built views are created with the window, each with its own screen.
    expect(await page.textContent('.content-area')).toContain(
      '镜像投屏将您的屏幕或窗口实时投放到大屏设备',
    );
    expect(await page.textContent('.content-area')).toContain('电脑媒体库将您的电脑变成媒体服务器');
    // Missing commands never surface as a crash notice or a page error.
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    expect(pageLog.errors).toEqual([]);
    // The Chinese labels are drawn with a CJK font, not as boxes of a Latin one.
    expect(await renderedFonts(page, '.sidebar-tab')).toContain('Noto Sans CJK SC');
    await saveScreenshot(page, 'main-layout');
  });

  test('a killed run shows its notice, uploads nothing and clears the report', async ({
    browser,
    feedback,
  }) => {
    await afterEndedRun(feedback, 'SIGKILL', async (harness) => {
      const before = await report(harness);
      expect(before).toMatchObject({ has_abnormal_exit: true, has_crash_evidence: false });
      await withPage(browser, harness, async (page) => {
        const notice = page.getByRole('alertdialog', { name: '检测到上次未正常退出' });
        await notice.waitFor();
        expect(await notice.textContent()).toContain(`异常检测时间：${before.report?.detected_at}`);
        // Escape does not dismiss it, and the report stays until the user has read it.
        await page.keyboard.press('Escape');
        expect(await notice.isVisible()).toBe(true);
        expect(await report(harness)).toMatchObject({ has_abnormal_exit: true });
        await notice.getByRole('button', { name: '我知道了' }).click();
        await expect.poll(async () => (await report(harness)).has_abnormal_exit).toBe(false);
      });
      expect(feedback.requests).toEqual([]);
    });
  });

  test('a crash dump is uploaded and cleared before the notice shows the feedback id', async ({
    browser,
    feedback,
  }) => {
    feedback.reply(savedFeedback(4242));
    await afterEndedRun(feedback, 'SIGSEGV', async (harness) => {
      const before = await report(harness);
      expect(before).toMatchObject({ has_crash_evidence: true, has_dump: true });
      await withPage(browser, harness, async (page) => {
        const notice = page.getByRole('alertdialog', { name: '检测到上次崩溃' });
        await notice.waitFor();
        const text = await notice.textContent();
        expect(text).toContain('已捕获崩溃转储文件（dump）。');
        expect(text).toContain(`转储文件：${before.dump?.dump_file}`);
        expect(text).toContain('系统已自动上传崩溃日志，反馈ID：4242');
        expect(feedback.requests.map((request) => request.path)).toEqual([
          '/orvaneapi/api/v1/zero/user/feedback/save',
          '/orvaneapi/api/v1/zero/user/feedback/uploadLog',
        ]);
        // The upload carries the log bundle as a zip file.
        expect(feedback.requests[1]!.raw.includes(Buffer.from('PK\x03\x04', 'latin1'))).toBe(true);
        expect(await report(harness)).toMatchObject({
          has_abnormal_exit: false,
          has_crash_evidence: false,
        });
        await saveScreenshot(page, 'crash-recovery-notice');
      });
    });
  });

  test('a failed upload says so and keeps the report for the next start', async ({
    browser,
    feedback,
  }) => {
    feedback.reply({ body: { code: 1, message: '反馈服务维护中' } });
    await afterEndedRun(feedback, 'SIGSEGV', async (harness) => {
      await withPage(browser, harness, async (page) => {
        const notice = page.getByRole('alertdialog', { name: '检测到上次崩溃' });
        await notice.waitFor();
        expect(await notice.textContent()).toContain(
          '已尝试自动上传崩溃日志，但本次上传失败：反馈服务维护中',
        );
        await notice.getByRole('button', { name: '我知道了' }).click();
        expect(await report(harness)).toMatchObject({ has_crash_evidence: true });
        // The next start tries again.
        await page.reload();
        await page.getByRole('alertdialog', { name: '检测到上次崩溃' }).waitFor();
        expect(feedback.requests.filter((request) => request.path.endsWith('/save'))).toHaveLength(
          2,
        );
      });
    });
  });

  test('an auxiliary window never runs the recovery', async ({ browser, feedback }) => {
    await afterEndedRun(feedback, 'SIGSEGV', async (harness) => {
      await withPage(
        browser,
        harness,
        async (page) => {
          const overlay = await overlayBackend(page, harness, {});
          await page.getByRole('heading', { name: '统一实时日志' }).first().waitFor();
          await expect
            .poll(() => overlay.callsOf('get_recent_debug_log_history').length)
            .toBeGreaterThan(1);
          expect(overlay.callsOf('get_abnormal_exit_report')).toHaveLength(0);
        },
        { route: '/debug-logs' },
      );
      expect(await report(harness)).toMatchObject({ has_crash_evidence: true });
      expect(feedback.requests).toEqual([]);
    });
  });

  test.for([
    [111, true],
    [112, false],
  ] as const)(
    'a Chrome %i engine shows the outdated notice: %s',
    async ([major, outdated], { browser, harness }) => {
      const userAgent = `Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/${major}.0.0.0 Safari/537.36 Edg/${major}.0.0.0`;
      const log: PageLog = { errors: [], console: [] };
      const { page, close } = await openPage(browser, harness, log, { userAgent });
      try {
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
        await close();
      }
    },
  );
});
