// The unified log window: history polling, live lines without duplicates, filters.
import './fixtures/page-bridge';

import { kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
import { saveScreenshot } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

// A headless page has no focus, so the window polls at its background period of 2 s.
const kPolling = { timeout: 7000 };

const kSession = 'qz-20260310_100000_000-pid42';

const history = () => [
  {
    timestamp: '2026-03-10T10:00:01+00:00',
    session_id: kSession,
    source: 'core',
    level: 'info',
    message: '[Runtime] ready',
  },
  {
    timestamp: '2026-03-10T10:00:02+00:00',
    session_id: kSession,
    source: 'rtsp',
    level: 'warn',
    message: '[RTSP] slow start\nretrying\nok',
  },
  {
    timestamp: '2026-03-09T09:00:00+00:00',
    session_id: 'qz-older-run',
    source: 'core',
    level: 'error',
    message: 'old failure',
  },
  {
    timestamp: '2026-03-10T10:00:03+00:00',
    session_id: kSession,
    source: 'frontend',
    level: 'info',
    message: '<b>not bold</b>',
  },
];

const openLogWindow = async (page: import('playwright-core').Page) => {
  const overlay = await overlayBackend(page, {
    ...kQuietStartup,
    get_recent_debug_log_history: () => history(),
  });
  await page.goto(`${page.url().split('#')[0]}#/debug-logs`);
  await page.locator('.debug-log-entry').first().waitFor();
  return overlay;
};

describe('debug log window', () => {
  test('polls the history and shows the current session only, once each', async ({ page }) => {
    const overlay = await openLogWindow(page);
    await expect
      .poll(() => overlay.callsOf('get_recent_debug_log_history').length, kPolling)
      .toBeGreaterThan(2);
    expect(overlay.callsOf('get_recent_debug_log_history')[0]).toEqual({ limit: 500 });
    expect(await page.locator('.debug-log-entry').count()).toBe(3);
    expect(await page.title()).toBe('Velmora投屏 - 统一日志');
    // Remote texts are text.
    expect(await page.locator('.debug-log-message b').count()).toBe(0);
    await page.locator('.refresh-status', { hasText: '最近' }).waitFor();
    expect(await page.textContent('.debug-log-header')).toContain(
      `会话 ${kSession} / 模式 release / 渠道 official`,
    );
    await saveScreenshot(page, 'debug-log-window');
  });

  test('filters, the raw view and its counter', async ({ page }) => {
    await openLogWindow(page);
    await page.getByLabel('仅当前会话').uncheck();
    await expect.poll(() => page.locator('.debug-log-entry').count()).toBe(4);
    await page.getByLabel('仅看错误').check();
    await page.getByRole('combobox', { name: '级别' }).selectOption('info');
    await page.getByText('当前没有匹配的日志').waitFor();
    await page.getByLabel('仅看错误').uncheck();
    await page.getByRole('combobox', { name: '级别' }).selectOption('all');
    await page.getByRole('combobox', { name: '来源' }).selectOption('rtsp');
    await page.getByRole('combobox', { name: '视图' }).selectOption('raw');
    expect(await page.locator('.debug-log-row').allTextContents()).toEqual([
      `[2026-03-10T10:00:02+00:00] [WARN] [rtsp] [session:${kSession}] [RTSP] slow start`,
      'retrying',
      'ok',
    ]);
    expect(await page.textContent('.debug-log-counter')).toContain('3 行 / 1 条 / 4 总条');
  });

  test('a live back-end line that the history repeats shows once', async ({ page }) => {
    const overlay = await openLogWindow(page);
    const line = '[Runtime] live and logged';
    await page.evaluate(
      (message) =>
        window.__VELMORA_BRIDGE__!.invoke('plugin:event|emit', {
          event: 'log://log',
          payload: { level: 3, message },
        }),
      line,
    );
    const live = page.locator('.debug-log-entry', { hasText: line });
    await live.waitFor();
    // The log file gives the same line at second precision, with a numeric offset.
    const stamp = String(await live.locator('time').getAttribute('datetime'));
    const fileTime = stamp.replace(/\.\d+Z$/, '+00:00');
    overlay.set('get_recent_debug_log_history', () => [
      ...history(),
      { timestamp: fileTime, session_id: kSession, source: 'core', level: 'info', message: line },
    ]);
    const polls = overlay.callsOf('get_recent_debug_log_history').length;
    await expect
      .poll(() => overlay.callsOf('get_recent_debug_log_history').length, kPolling)
      .toBeGreaterThan(polls + 1);
    expect(await live.count()).toBe(1);
  });

  test('clearing keeps older history lines out', async ({ page }) => {
    const overlay = await openLogWindow(page);
    await page.getByRole('button', { name: '清空缓存' }).click();
    await page.getByText('统一日志面板缓存已清空').waitFor();
    const polls = overlay.callsOf('get_recent_debug_log_history').length;
    await expect
      .poll(() => overlay.callsOf('get_recent_debug_log_history').length, kPolling)
      .toBeGreaterThan(polls + 1);
    await page.getByText('当前没有匹配的日志').waitFor();
  });
});
