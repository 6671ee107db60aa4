// The built page runs in Chromium against the real back end of the IPC test harness.
import './fixtures/page-bridge';

import { describe, expect, test } from './fixtures/test';

describe('the page against the harness', () => {
  test('loads and shows the route "/"', async ({ page, pageLog }) => {
    await page.waitForSelector('main');
    expect(await page.title()).toBe('Velmora投屏');
    expect(await page.textContent('.sidebar')).toContain('镜像投屏');
    expect(pageLog.errors).toEqual([]);
  });

  test('a call to an unknown command rejects with the back end text', async ({ page }) => {
    await page.waitForFunction(() => window.__VELMORA_BRIDGE__ !== undefined);
    const outcome = await page.evaluate(async () => {
      const bridge = window.__VELMORA_BRIDGE__!;
      try {
        const result = await bridge.invoke('nosuch', {});
        return { settled: 'resolved', result };
      } catch (error) {
        return {
          settled: 'rejected',
          message: (error as Error).message,
          text: String(error),
          transport: bridge.transportKind(),
        };
      }
    });
    expect(outcome).toEqual({
      settled: 'rejected',
      message: 'Command nosuch not found',
      text: 'Command nosuch not found',
      transport: 'websocket',
    });
  });
});
