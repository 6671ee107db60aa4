// The file browser window and its file manager against the real harness, with a second harness
// in a namespace of its own as the other computer: its media library (a login named 用户) and
// its transfer inbox.
import './fixtures/page-bridge';

import { mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import {
  type FilesWorld,
  kPeerIp,
  makeFilesWorld,
  openFilesPage,
  routePayload,
  scratchDir,
} from './fixtures/files-world';
import { saveScreenshot } from './fixtures/screenshots';

const kLibraryPort = 18296;
const kUser = '用户';
const kPassword = '密码';

let files: FilesWorld | null = null;
let share: string;
let inboxPort: number;

const library = () => ({
  name: 'PC_2',
  ip: kPeerIp,
  port: kLibraryPort,
  type: 'pc',
  username: kUser,
  password: kPassword,
  serviceRole: 'share',
});

beforeAll(async () => {
  files = await makeFilesWorld();
  if (files === null) {
    return;
  }
  share = await scratchDir('share');
  await mkdir(join(share, 'videos'));
  await mkdir(join(share, 'images'));
  await mkdir(join(share, 'docs'));
  await writeFile(join(share, 'docs', 'readme.txt'), 'hello');
  await writeFile(join(share, '.hidden'), 'x');
  await writeFile(join(share, '.qz_manifest.json'), JSON.stringify({ files: { docs: '资料' } }));
  await writeFile(join(share, 'notes.md'), '# notes\n');
  await files.peer.call('start_media_server', {
    path: share,
    port: kLibraryPort,
    username: kUser,
    password: kPassword,
  });
  const inbox = (await files.peer.call('ensure_transfer_server_started')) as { port: number };
  inboxPort = inbox.port;
}, 90_000);

afterAll(async () => {
  await files?.stop();
});

const rows = (page: Page) => page.locator('.files-table tbody tr');

async function rowNames(page: Page): Promise<string[]> {
  return rows(page).locator('td:first-child').allInnerTexts();
}

async function openLibrary() {
  const opened = await openFilesPage(files!, `/file-browser?payload=${routePayload(library())}`);
  await opened.page.getByText('当前进入').waitFor();
  return opened;
}

describe.skipIf(process.getuid?.() !== 0)('file manager on a media library', () => {
  test('a login named 用户 connects; aliases, hidden entries, navigation by buttons and keys', async () => {
    const { page, close } = await openLibrary();
    try {
      await expect.poll(() => rowNames(page)).toEqual(['图片', '视频', '资料', 'notes.md']);
      expect(await page.title()).toBe('Velmora投屏 - 文件管理');
      await expect.poll(() => page.locator('.files-switcher strong').innerText()).toBe('PC_2');
      await saveScreenshot(page, 'files-manager-library');

      await rows(page).filter({ hasText: '资料' }).dblclick();
      await expect.poll(() => rowNames(page)).toEqual(['readme.txt']);
      await expect.poll(() => page.locator('.files-crumbs').innerText()).toContain('docs');

      await page.keyboard.press('Alt+ArrowLeft');
      await expect.poll(() => rowNames(page)).toEqual(['图片', '视频', '资料', 'notes.md']);
      await page.getByRole('button', { name: '前进' }).click();
      await expect.poll(() => rowNames(page)).toEqual(['readme.txt']);
      await page.keyboard.press('Backspace');
      await expect.poll(() => rowNames(page)).toContain('notes.md');
      await expect(page.getByRole('button', { name: '后退' }).isDisabled()).resolves.toBe(true);
    } finally {
      await close();
    }
  });

  test('creating with refusals, editing a .md, deleting one and a batch', async () => {
    const { page, close } = await openLibrary();
    try {
      await expect.poll(() => rowNames(page)).toContain('notes.md');
      // The table's own menu, not a row's: a right press on its last heading, which no listing
      // moves (once the rows fill the table's least height, no space is left below them).
      const menuOnSpace = async (item: string) => {
        await page.locator('.files-table thead th').last().click({ button: 'right' });
        await page.getByRole('menuitem', { name: item, exact: true }).click();
      };

      await menuOnSpace('新建文件夹');
      const folderDialog = page.getByRole('dialog', { name: '新建文件夹' });
      await folderDialog.getByRole('textbox').fill('a.b');
      await folderDialog.getByRole('button', { name: '创建' }).click();
      await expect
        .poll(() => folderDialog.getByRole('alert').innerText())
        .toBe('文件夹名称包含非法字符');
      await saveScreenshot(page, 'files-manager-new-folder-refused');
      await folderDialog.getByRole('textbox').fill('新文件夹');
      await folderDialog.getByRole('button', { name: '创建' }).click();
      await expect.poll(async () => (await stat(join(share, '新文件夹'))).isDirectory()).toBe(true);
      // The listing shows it: the rows below which the next press goes are all there.
      await expect.poll(() => rowNames(page)).toContain('新文件夹');

      await menuOnSpace('新建文件');
      const fileDialog = page.getByRole('dialog', { name: '新建文件' });
      await fileDialog.getByRole('textbox').fill('todo');
      await fileDialog.getByRole('button', { name: '创建' }).click();
      await expect
        .poll(() => fileDialog.getByRole('alert').innerText())
        .toBe('文件名必须包含扩展名，例如: file.txt');
      await fileDialog.getByRole('textbox').fill('todo.md');
      await fileDialog.getByRole('button', { name: '创建' }).click();
      await expect.poll(() => readFile(join(share, 'todo.md'), 'utf8')).toBe('');

      await rows(page).filter({ hasText: 'todo.md' }).dblclick();
      const editor = page.getByRole('dialog', { name: '编辑文件: todo.md' });
      await editor.locator('.cm-content').click();
      await page.keyboard.type('# 待办\n- 一');
      await saveScreenshot(page, 'files-manager-editor');
      await page.keyboard.press('Control+s');
      await expect.poll(() => readFile(join(share, 'todo.md'), 'utf8')).toBe('# 待办\n- 一');
      await editor.getByRole('button', { name: '取消' }).click();

      await page.getByRole('button', { name: '删除 todo.md' }).click();
      await page
        .getByRole('alertdialog', { name: '删除文件' })
        .getByRole('button', { name: '删除' })
        .click();
      await expect
        .poll(() =>
          stat(join(share, 'todo.md')).then(
            () => true,
            () => false,
          ),
        )
        .toBe(false);

      await writeFile(join(share, 'a.txt'), 'a');
      await writeFile(join(share, 'b.txt'), 'b');
      await page.getByRole('button', { name: '刷新' }).click();
      await rows(page).filter({ hasText: 'a.txt' }).click();
      await rows(page)
        .filter({ hasText: 'b.txt' })
        .click({ modifiers: ['Control'] });
      await rows(page).filter({ hasText: 'b.txt' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: '删除所选' }).click();
      const batch = page.getByRole('alertdialog', { name: '批量删除' });
      await expect.poll(() => batch.innerText()).toContain('确定要删除选中的 2 个文件吗?');
      await batch.getByRole('button', { name: '删除' }).click();
      await expect.poll(() => rowNames(page)).not.toContain('a.txt');
      for (const name of ['a.txt', 'b.txt']) {
        await expect(stat(join(share, name))).rejects.toThrow();
      }
    } finally {
      await close();
    }
  });

  test('a folder of 10,000 entries keeps only the rows in view; scrolled to its end, Shift selects a range there', async () => {
    const many = join(share, 'many');
    await mkdir(many);
    const name = (n: number) => `f-${String(n).padStart(5, '0')}.txt`;
    await Promise.all(Array.from({ length: 10_000 }, (_, n) => writeFile(join(many, name(n)), '')));
    const { page, close } = await openLibrary();
    try {
      await rows(page).filter({ hasText: 'many' }).dblclick();
      await rows(page).first().getByText(name(0)).waitFor({ timeout: 30_000 });
      expect(await rows(page).count()).toBeLessThan(100);

      await page.locator('.files-table-wrap').evaluate((wrap) => {
        wrap.scrollTop = wrap.scrollHeight;
      });
      const row = (n: number) => rows(page).filter({ hasText: name(n) });
      await row(9_999).waitFor();
      expect(await rows(page).count()).toBeLessThan(100);
      await row(9_990).click();
      await row(9_995).click({ modifiers: ['Shift'] });
      await row(9_998).click({ modifiers: ['Control'] });
      const selected = rows(page).and(page.locator('[aria-selected="true"]'));
      await expect
        .poll(() => selected.locator('td:first-child').allInnerTexts())
        .toEqual([9_990, 9_991, 9_992, 9_993, 9_994, 9_995, 9_998].map(name));

      // The batch takes all seven.
      await row(9_998).click({ button: 'right' });
      await page.getByRole('menuitem', { name: '删除所选' }).click();
      const batch = page.getByRole('alertdialog', { name: '批量删除' });
      await expect.poll(() => batch.innerText()).toContain('确定要删除选中的 7 个文件吗?');
      await batch.getByRole('button', { name: '取消' }).click();
    } finally {
      await close();
      await rm(many, { recursive: true, force: true });
    }
  }, 90_000);
});

describe.skipIf(process.getuid?.() !== 0)('file browser window', () => {
  test('its address decodes without padding; a second call switches device by the event; invalid JSON keeps the device', async () => {
    const pc = files!.pc;
    await pc.call('__harness_shell_clear');
    await pc.call('create_file_browser_window', { payload: JSON.stringify(library()) });
    const log = (await pc.call('__harness_shell_log')) as { op: string; url?: string }[];
    const created = log.find((call) => call.op === 'create_window');
    const route = created!.url!.slice(created!.url!.indexOf('#') + 1);
    expect(route).toMatch(/^\/file-browser\?payload=[A-Za-z0-9_-]+$/);
    const { page, close } = await openFilesPage(files!, route);
    try {
      await expect.poll(() => rowNames(page)).toContain('notes.md');
      await page.evaluate(() => {
        (window as unknown as { marker: number }).marker = 42;
      });

      const inbox = {
        name: 'PC_2 收件箱',
        ip: kPeerIp,
        port: inboxPort,
        type: 'pc',
        serviceRole: 'file_transfer',
      };
      await pc.call('create_file_browser_window', { payload: JSON.stringify(inbox) });
      await expect
        .poll(() => rowNames(page))
        .toEqual(['VelmoraCast_Files', 'VelmoraCast_Messages']);
      await expect
        .poll(() => page.locator('.files-switcher strong').innerText())
        .toBe('PC_2 收件箱');
      expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(42);

      // The page says it refused the payload; the device stays.
      const refused = page.waitForEvent('console', (message) =>
        message.text().includes('Failed to parse file browser event payload'),
      );
      await pc.call('__harness_emit', { event: 'file-browser-open-target', payload: '{"ip": ' });
      await refused;
      expect(await rowNames(page)).toEqual(['VelmoraCast_Files', 'VelmoraCast_Messages']);
      await saveScreenshot(page, 'files-browser-window-inbox');
    } finally {
      await close();
    }
  });
});
