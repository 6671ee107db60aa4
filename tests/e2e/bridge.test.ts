// The built page runs in Chromium against the real back end of the IPC test harness.
import './fixtures/page-bridge';

import { kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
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

  test('the overlay stands in only for commands this build lacks', async ({ page, harness }) => {
    const fake = () => null;
    const refusal = /^the overlay (may answer only commands this build lacks|cannot answer)/;
    for (const cmd of ['log_message', 'export_logs', 'set_tray_mirror_text', 'nosuch']) {
      await expect(overlayBackend(page, harness, { [cmd]: fake })).rejects.toThrow(refusal);
    }
    await expect(overlayBackend(page, harness, { 'plugin:http|fetch': fake })).rejects.toThrow(
      refusal,
    );
    const overlay = await overlayBackend(page, harness, kQuietStartup);
    await expect(overlay.set('get_debug_diagnostics', fake)).rejects.toThrow(refusal);
    // One with a required argument, which the check has to supply before the harness answers.
    await expect(overlay.set('set_receiver_muted', fake)).rejects.toThrow(refusal);
  });
});
