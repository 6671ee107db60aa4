// The unified log window over the back end's real log file: history polling, the current
// session against an earlier run's lines, live lines without duplicates, filters, clearing.
import './fixtures/page-bridge';

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Page } from 'playwright-core';

import { overlayBackend } from './fixtures/backend-overlay';
import { type Harness, startHarness } from './fixtures/harness';
import { saveScreenshot } from './fixtures/screenshots';
import { test as base, describe, expect, harnessOptionsFor } from './fixtures/test';

// A headless page has no focus, so the window polls at its background period of 2 s.
const kPolling = { timeout: 7000 };

type HistoryEntry = { timestamp: string; session_id: string | null; message: string };

type Diagnostics = { session_id: string };

const sessionOf = async (harness: Harness) =>
  ((await harness.call('get_debug_diagnostics')) as Diagnostics).session_id;

// The lines an earlier run left in the log file: a multi-line child-program warning and an
// error, both of that run's session.
const kEarlierWarning = '[RTSP FFmpeg] slow start\nretrying\nok';
const kEarlierError = 'old failure';

type EarlierRun = { dataDir: string; session: string };

// This file's harness runs on the data folder of an earlier run that wrote those lines.
const withEarlierRun = base.extend<{ earlierRun: EarlierRun }>({
  earlierRun: [
    async ({ feedbackService }, use) => {
      const dataDir = await mkdtemp(join(tmpdir(), 'velmora-e2e-logs-'));
      try {
        const previous = await startHarness(harnessOptionsFor(feedbackService, { dataDir }));
        const session = await sessionOf(previous);
        await previous.call('log_message', { msg: kEarlierWarning, level: 'warn' });
        await previous.call('log_message', { msg: kEarlierError, level: 'error' });
        await previous.stop();
        await use({ dataDir, session });
      } finally {
        await rm(dataDir, { recursive: true, force: true });
      }
    },
    { scope: 'file' },
  ],
});

const test = withEarlierRun.extend<{ harness: Harness }>({
  harness: [
    async ({ feedbackService, earlierRun }, use) => {
      const options = harnessOptionsFor(feedbackService, { dataDir: earlierRun.dataDir });
      const harness = await startHarness(options);
      try {
        await use(harness);
      } finally {
        await harness.stop();
      }
    },
    { scope: 'file' },
  ],
});

const entry = (page: Page, text: string) => page.locator('.debug-log-entry', { hasText: text });

async function openLogWindow(page: Page, harness: Harness) {
  await page.goto(`${harness.url}#/debug-logs`);
  // Records the window's calls from its start on.
  const overlay = await overlayBackend(page, harness, {});
  const session = await sessionOf(harness);
  await page.locator('.debug-log-header', { hasText: `会话 ${session} ` }).waitFor();
  await entry(page, '[Debug Startup]').first().waitFor();
  // Resolves once the window has loaded the history `count` more times.
  const morePolls = async (count: number) => {
    const seen = overlay.callsOf('get_recent_debug_log_history').length;
    await expect
      .poll(() => overlay.callsOf('get_recent_debug_log_history').length, kPolling)
      .toBeGreaterThanOrEqual(seen + count);
  };
  return { session, morePolls };
}

describe('debug log window', () => {
  test('shows the current session only, each line once', async ({ page, harness, earlierRun }) => {
    const { session, morePolls } = await openLogWindow(page, harness);
    expect(await page.title()).toBe('Velmora投屏 - 统一日志');
    await morePolls(2);
    // The start-up line of this run, once however often the history was read.
    expect(await entry(page, '[Debug Startup]').count()).toBe(1);
    expect(await entry(page, '[Debug Startup]').textContent()).toContain(`[session:${session}]`);
    expect(await entry(page, kEarlierError).count()).toBe(0);
    expect(await page.textContent('.debug-log-header')).toContain(
      `会话 ${session} / 模式 release / 渠道 official`,
    );
    await saveScreenshot(page, 'debug-log-window');
    await page.getByLabel('仅当前会话').uncheck();
    await entry(page, kEarlierError).waitFor();
    expect(await entry(page, kEarlierError).textContent()).toContain(
      `[session:${earlierRun.session}]`,
    );
  });

  test('filters, the raw view and its counter', async ({ page, harness, earlierRun }) => {
    await openLogWindow(page, harness);
    const history = (await harness.call('get_recent_debug_log_history', {
      limit: 500,
    })) as HistoryEntry[];
    const warning = history.find((item) => item.message.endsWith(kEarlierWarning))!;
    await page.getByLabel('仅当前会话').uncheck();
    await page.getByLabel('仅看错误').check();
    await page.getByRole('combobox', { name: '级别' }).selectOption('info');
    await page.getByText('当前没有匹配的日志').waitFor();
    await page.getByLabel('仅看错误').uncheck();
    // The start-up lines name the child programs, so they count as sidecar lines too.
    await page.getByRole('combobox', { name: '级别' }).selectOption('warn');
    await page.getByRole('combobox', { name: '来源' }).selectOption('sidecar');
    await page.getByRole('combobox', { name: '视图' }).selectOption('raw');
    const [first, ...rest] = warning.message.split('\n');
    expect(await page.locator('.debug-log-row').allTextContents()).toEqual([
      `[${warning.timestamp}] [WARN] [sidecar] [session:${earlierRun.session}] ${first}`,
      ...rest,
    ]);
    expect(await page.textContent('.debug-log-counter')).toMatch(/3 行 \/ 1 条 \/ \d+ 总条/);
  });

  test('a line logged while the window is open shows once', async ({ page, harness }) => {
    const { morePolls } = await openLogWindow(page, harness);
    const line = '[Runtime] live and logged';
    await harness.call('log_message', { msg: line });
    // It arrives live first, then with every history load.
    await entry(page, line).waitFor();
    await morePolls(2);
    expect(await entry(page, line).count()).toBe(1);
  });

  test('clearing keeps older history lines out', async ({ page, harness }) => {
    const { morePolls } = await openLogWindow(page, harness);
    await page.getByRole('button', { name: '清空缓存' }).click();
    await page.getByText('统一日志面板缓存已清空').waitFor();
    await morePolls(2);
    expect(await entry(page, '[Debug Startup]').count()).toBe(0);
    // What is logged after the clearing still comes in.
    await harness.call('log_message', { msg: '[Runtime] after the clearing' });
    await entry(page, '[Runtime] after the clearing').waitFor();
  });
});
