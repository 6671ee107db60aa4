// The sidebar: views, the television console window, the tab menu and the saved tab order.
import './fixtures/page-bridge';

import { kQuietStartup, overlayBackend } from './fixtures/backend-overlay';
import type { Harness } from './fixtures/harness';
import { describe, expect, test } from './fixtures/test';

// The labels of the windows the shell was asked to `op` (create_window, set_focus...).
const shellOps = async (harness: Harness, op: string) =>
  ((await harness.call('__harness_shell_log')) as { op: string; label?: string }[])
    .filter((call) => call.op === op)
    .map((call) => call.label);

describe('sidebar navigation', () => {
  test('tabs switch the view; the console tab opens its window instead', async ({
    page,
    harness,
  }) => {
    await harness.call('__harness_shell_clear');
    await page.waitForSelector('.sidebar-tab');
    await page.getByRole('button', { name: '电脑媒体库' }).click();
    await expect
      .poll(() => page.locator('.content-area .view:not([hidden])').textContent())
      .toContain('电脑媒体库');
    await page.getByRole('button', { name: '电视控制台' }).click();
    await expect.poll(() => shellOps(harness, 'create_window')).toEqual(['tv-console']);
    // A second choice focuses the window it opened.
    await page.getByRole('button', { name: '电视控制台' }).click();
    await expect.poll(() => shellOps(harness, 'set_focus')).toContain('tv-console');
    expect(await shellOps(harness, 'create_window')).toEqual(['tv-console']);
    expect(
      await page.getByRole('button', { name: '电脑媒体库' }).getAttribute('aria-current'),
    ).toBe('page');
  });

  test('the console window opens on its own screen', async ({ page, harness }) => {
    await page.goto(`${harness.url}#/tv`);
    await page.getByRole('heading', { name: '欢迎使用电视控制台' }).waitFor();
    expect(await page.getByRole('heading', { name: '电视控制台', exact: true }).count()).toBe(1);
  });

  test('hiding the current tab from its menu returns to mirroring and is saved', async ({
    page,
    harness,
  }) => {
    await overlayBackend(page, harness, kQuietStartup);
    await page.waitForSelector('.sidebar-tab');
    await page.getByRole('button', { name: '文件传输' }).click();
    await page.getByRole('button', { name: '文件传输' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: '隐藏「文件传输」' }).click();
    await page
      .getByText('已隐藏「文件传输」，可在 设置 → 侧边栏 → 侧边栏标签管理 中恢复')
      .waitFor();
    expect(await page.locator('.sidebar-tab').allTextContents()).toEqual([
      '镜像投屏',
      '电脑媒体库',
      '格式转换',
      '电视控制台',
    ]);
    expect(await page.getByRole('button', { name: '镜像投屏' }).getAttribute('aria-current')).toBe(
      'page',
    );
    await expect
      .poll(() =>
        page.evaluate(() =>
          window.__VELMORA_BRIDGE__!.invoke('plugin:store|get', {
            path: 'store.json',
            key: 'sidebar_tabs',
          }),
        ),
      )
      .toMatchObject({ value: { hidden: ['transfer'] } });
    // A new page of the window starts from the saved configuration.
    await page.reload();
    await page.waitForSelector('.sidebar-tab');
    await expect.poll(() => page.locator('.sidebar-tab').count()).toBe(4);
  });

  test('the mirroring tab cannot be hidden; a drag reorders the tabs', async ({
    page,
    harness,
  }) => {
    await overlayBackend(page, harness, kQuietStartup);
    await page.waitForSelector('.sidebar-tab');
    await page.getByRole('button', { name: '镜像投屏' }).click({ button: 'right' });
    expect(await page.getByRole('menuitem', { name: '「镜像投屏」不可隐藏' }).isDisabled()).toBe(
      true,
    );
    await page.keyboard.press('Escape');
    // "文件传输" is hidden since the test before (the data folder lives for the file).
    const source = page.getByRole('button', { name: '电视控制台' });
    const target = page.getByRole('button', { name: '电脑媒体库' });
    const from = (await source.boundingBox())!;
    const to = (await target.boundingBox())!;
    await page.mouse.move(from.x + 20, from.y + from.height / 2);
    await page.mouse.down();
    // Long press: the drag begins after 300 ms.
    await page.waitForFunction(() =>
      document.documentElement.classList.contains('sidebar-tab-dragging'),
    );
    await page.mouse.move(to.x + 20, to.y + 2, { steps: 5 });
    await page.mouse.up();
    await expect
      .poll(() => page.locator('.sidebar-tab').allTextContents())
      .toEqual(['镜像投屏', '电视控制台', '电脑媒体库', '格式转换']);
    await expect
      .poll(() =>
        page.evaluate(() =>
          window.__VELMORA_BRIDGE__!.invoke('plugin:store|get', {
            path: 'store.json',
            key: 'sidebar_tabs',
          }),
        ),
      )
      .toMatchObject({
        value: {
          order: ['mirror', 'transfer', 'tvconsole', 'media', 'transcode'],
          hidden: ['transfer'],
        },
      });
  });
});
