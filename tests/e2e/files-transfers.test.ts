// The file manager's transfers against the real harness: native uploads and downloads through
// the back end's queues, opening remote files through the page or the queue, and the name rules
// against a peer that lists hostile names. The peer is a second harness (its media library and
// transfer inbox) and a small fake WebDAV server, both in the namespace "peer".
import './fixtures/page-bridge';

import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import {
  type FilesWorld,
  inPeer,
  kFakeDavHelpers,
  kPeerIp,
  makeFilesWorld,
  openFilesPage,
  routePayload,
  scratchDir,
} from './fixtures/files-world';
import { type NetnsScript, runScriptInNetns } from './fixtures/netns';
import { saveScreenshot } from './fixtures/screenshots';
import { kTvAddresses } from './fixtures/tv-world';

const kLibraryPort = 18297;
const kHostilePort = 18080;
const kHostileIp = kTvAddresses[1];
const kQueueThreshold = 5_242_880;

let files: FilesWorld | null = null;
let share: string;
let inboxPort: number;
let inboxFiles: string;
let hostile: NetnsScript | null = null;

type ShellCall = { op: string; argv?: string[] };

beforeAll(async () => {
  files = await makeFilesWorld();
  if (files === null) {
    return;
  }
  share = await scratchDir('transfers');
  await mkdir(join(share, 'docs'));
  await mkdir(join(share, 'music'));
  await writeFile(join(share, 'docs', 'readme.txt'), 'docs readme');
  await writeFile(join(share, 'music', 'song.mp3'), 'la la');
  await writeFile(join(share, 'small.bin'), Buffer.alloc(kQueueThreshold - 1, 1));
  await writeFile(join(share, 'large.bin'), Buffer.alloc(kQueueThreshold, 2));
  await files.peer.call('start_media_server', { path: share, port: kLibraryPort });
  const inbox = (await files.peer.call('ensure_transfer_server_started')) as {
    port: number;
    path?: string;
  };
  inboxPort = inbox.port;
  inboxFiles = files.peer.dataDir;
  hostile = await runScriptInNetns(inPeer(files), hostileServerScript(kHostileIp, kHostilePort));
}, 90_000);

afterAll(async () => {
  await hostile?.stop();
  await files?.stop();
});

// A WebDAV listing of names no local path may take, with the page's cross-origin answers.
function hostileServerScript(host: string, port: number): string {
  return `
    const http = require('node:http');
    const names = ['..', 'a%2Fb', 'bell%07.txt', 'ok.txt'];
    ${kFakeDavHelpers}
    http.createServer((request, response) => {
      request.resume();
      const cors = corsFor(request);
      if (preflight(request, response)) {
        return;
      } else if (request.method === 'PROPFIND') {
        response.writeHead(207, { ...cors, 'Content-Type': 'application/xml' });
        response.end('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' + entry('/', true, 0) +
          names.map((name) => entry('/' + name, false, 4)).join('') + '</d:multistatus>');
      } else {
        response.writeHead(200, cors);
        response.end('data');
      }
    }).listen(${port}, ${JSON.stringify(host)}, () => console.log('READY'));`;
}

const rows = (page: Page) => page.locator('.files-table tbody tr');
const rowNames = (page: Page) => rows(page).locator('td:first-child').allInnerTexts();
const toasts = (page: Page) => page.locator('.toast').allInnerTexts();

async function openTarget(target: Record<string, unknown>) {
  const opened = await openFilesPage(files!, `/file-browser?payload=${routePayload(target)}`);
  await opened.page.getByText('当前进入').waitFor();
  return opened;
}

const library = { name: 'PC_2', ip: kPeerIp, port: kLibraryPort, type: 'pc', serviceRole: 'share' };

async function answerDialog(paths: string[] | null) {
  await files!.pc.call('__harness_dialog_answer', { paths });
}

async function shellCalls(op: string): Promise<ShellCall[]> {
  const log = (await files!.pc.call('__harness_shell_log')) as ShellCall[];
  return log.filter((call) => call.op === op);
}

// The local files the system opener was started for ("gio open <file URL>").
async function openedPaths(): Promise<string[]> {
  return (await shellCalls('spawn_detached'))
    .filter((call) => call.argv?.[0] === 'gio' && call.argv[1] === 'open')
    .map((call) => fileURLToPath(call.argv![2]!));
}

async function downloadsDir(page: Page): Promise<string> {
  return (await page.evaluate(() =>
    window.__VELMORA_BRIDGE__!.invoke('plugin:path|download_dir'),
  )) as string;
}

describe.skipIf(process.getuid?.() !== 0)('file manager transfers', () => {
  test('an upload queue of three dialog paths, refused in /ov_files', async () => {
    const { page, close } = await openTarget(library);
    try {
      await expect.poll(() => rowNames(page)).toContain('docs');
      const local = join(files!.pc.dataDir, 'outbox');
      await mkdir(local, { recursive: true });
      const names = ['一.txt', 'two.txt', 'three.txt'];
      for (const name of names) {
        await writeFile(join(local, name), `content of ${name}`);
      }
      await rows(page).filter({ hasText: 'docs' }).dblclick();
      await expect.poll(() => rowNames(page)).toEqual(['readme.txt']);
      await answerDialog(names.map((name) => join(local, name)));
      await page.getByRole('button', { name: '上传文件' }).click();
      await expect.poll(() => toasts(page)).toContain('已上传 3 个文件');
      for (const name of names) {
        expect(await readFile(join(share, 'docs', name), 'utf8')).toBe(`content of ${name}`);
      }
      await expect
        .poll(() => rowNames(page))
        .toEqual(['readme.txt', 'three.txt', 'two.txt', '一.txt']);
      const panel = page.getByRole('region', { name: '上传进度' });
      await expect
        .poll(() => panel.innerText())
        .toContain('第 3/3 个 · 已完成 3 · 失败 0 · 待上传 0');
      await saveScreenshot(page, 'files-transfers-upload-queue');

      // A file dropped on the page goes up from the page itself, with the same headers.
      await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['从页面上传'], '拖放.txt', { type: 'text/plain' }));
        const target = document.querySelector('.files-manager')!;
        target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
      });
      await expect
        .poll(() => readFile(join(share, 'docs', '拖放.txt'), 'utf8').catch(() => ''))
        .toBe('从页面上传');
      await expect.poll(() => toasts(page)).toContain('拖放.txt 上传成功');

      await page.getByRole('button', { name: '根目录' }).click();
      await expect.poll(() => rowNames(page)).toContain('docs');
      await page.getByRole('button', { name: '上传文件' }).click();
      await expect.poll(() => toasts(page)).toContain('根目录下不允许上传文件');
      expect(await page.locator('button[aria-label^="删除"]').count()).toBe(0);
    } finally {
      await close();
    }
  });

  test('a native upload into the inbox sends the sender headers and no MKCOL', async () => {
    const inbox = {
      name: '收件箱',
      ip: kPeerIp,
      port: inboxPort,
      type: 'pc',
      serviceRole: 'file_transfer',
    };
    const { page, close } = await openTarget(inbox);
    try {
      await expect.poll(() => rowNames(page)).toContain('VelmoraCast_Files');
      await rows(page).filter({ hasText: 'VelmoraCast_Files' }).dblclick();
      await expect
        .poll(() => page.locator('.files-crumbs').innerText())
        .toContain('VelmoraCast_Files');
      const local = join(files!.pc.dataDir, 'to-inbox.txt');
      await writeFile(local, 'for the inbox');
      await answerDialog([local]);
      await page.getByRole('button', { name: '上传文件' }).click();
      await expect.poll(() => toasts(page)).toContain('to-inbox.txt 上传成功');
      // The inbox writes its record once the request has ended.
      const records = async () =>
        (await files!.peer.call('load_incoming_file_transfer_records')) as Record<
          string,
          unknown
        >[];
      await expect
        .poll(async () => (await records()).map((item) => item.fileName))
        .toContain('to-inbox.txt');
      const record = (await records()).find((item) => item.fileName === 'to-inbox.txt');
      expect(record).toMatchObject({
        fromIp: '10.77.0.1',
        fromDeviceType: 'pc',
        targetServiceRole: 'file_transfer',
        targetDirectory: '/VelmoraCast_Files',
      });
      expect(String(record?.fromDeviceName ?? '')).not.toBe('');
      expect(String(record?.fromDeviceId ?? '')).toMatch(/^[0-9A-F]{2}(:[0-9A-F]{2}){5}$/i);
      // The inbox's roots exist: the upload went straight to its PUT.
      const served = files!.peer.output();
      expect(served).toMatch(
        /\[TransferWebDAV\]\[Response\] method=PUT path=\/VelmoraCast_Files\/to-inbox\.txt/,
      );
      expect(served).not.toContain('[TransferWebDAV][Response] method=MKCOL');
      const stored = await readdir(inboxFiles, { recursive: true });
      expect(stored.filter((path) => path.endsWith('to-inbox.txt'))).toHaveLength(1);
    } finally {
      await close();
    }
  });

  test('a download queue from two folders; opening below and at 5 MiB; a copy of another size unused', async () => {
    const { page, close } = await openTarget(library);
    try {
      await expect.poll(() => rowNames(page)).toContain('docs');
      const target = join(files!.pc.dataDir, 'saved');
      await mkdir(target, { recursive: true });
      // An unrelated file of that name is never replaced.
      await writeFile(join(target, 'readme.txt'), 'mine');
      await rows(page).filter({ hasText: 'docs' }).dblclick();
      await expect.poll(() => rowNames(page)).toContain('readme.txt');
      await answerDialog([target]);
      await page.getByRole('button', { name: '下载 readme.txt' }).click();
      await page.getByRole('button', { name: '后退' }).click();
      await rows(page).filter({ hasText: '音乐' }).dblclick();
      await expect.poll(() => rowNames(page)).toEqual(['song.mp3']);
      await answerDialog([target]);
      await page.getByRole('button', { name: '下载 song.mp3' }).click();
      await expect
        .poll(() => readFile(join(target, 'song.mp3'), 'utf8').catch(() => ''))
        .toBe('la la');
      await expect
        .poll(async () => [await readdir(target), await toasts(page)])
        .toEqual([['readme (1).txt', 'readme.txt', 'song.mp3'], expect.anything()]);
      expect(await readFile(join(target, 'readme (1).txt'), 'utf8')).toBe('docs readme');
      expect(await readFile(join(target, 'readme.txt'), 'utf8')).toBe('mine');
      await saveScreenshot(page, 'files-transfers-download-queue');

      await page.getByRole('button', { name: '根目录' }).click();
      await expect.poll(() => rowNames(page)).toContain('small.bin');
      const downloads = await downloadsDir(page);
      await files!.pc.call('__harness_shell_clear');
      await rows(page).filter({ hasText: 'small.bin' }).dblclick();
      await expect.poll(() => openedPaths()).toHaveLength(1);
      const small = (await openedPaths())[0]!;
      expect(small).toBe(join(downloads, 'small.bin'));
      expect((await readFile(small)).length).toBe(kQueueThreshold - 1);
      expect(await shellCalls('create_window')).toHaveLength(0);

      await rows(page).filter({ hasText: 'large.bin' }).dblclick();
      await expect.poll(() => toasts(page)).toContain('文件较大，正在下载中，下载完成后自动打开。');
      await expect.poll(() => openedPaths()).toEqual([small, join(downloads, 'large.bin')]);
      expect((await readFile(join(downloads, 'large.bin'))).length).toBe(kQueueThreshold);

      // The remembered copy changed size on disk: it is not used, and not replaced either.
      await writeFile(small, 'changed');
      await rows(page).filter({ hasText: 'small.bin' }).dblclick();
      await expect
        .poll(async () => (await openedPaths())[2])
        .toBe(join(downloads, 'small (1).bin'));
      expect((await readFile(join(downloads, 'small (1).bin'))).length).toBe(kQueueThreshold - 1);
      expect(await readFile(small, 'utf8')).toBe('changed');
    } finally {
      await close();
    }
  });

  test('names a local path cannot take are refused', async () => {
    const { page, close } = await openTarget({
      name: 'odd',
      ip: kHostileIp,
      port: kHostilePort,
      type: 'pc',
    });
    try {
      await expect.poll(() => rowNames(page)).toHaveLength(3);
      expect(await rowNames(page)).not.toContain('..');
      await rows(page).filter({ hasText: 'a/b' }).dblclick();
      await expect.poll(() => toasts(page)).toContain('预览失败: 无效的文件名');
      await answerDialog([join(files!.pc.dataDir, 'saved')]);
      await page.getByRole('button', { name: '下载 bell\u0007.txt' }).click();
      await expect.poll(() => toasts(page)).toContain('bell\u0007.txt 下载失败: 无效的文件名');
      await saveScreenshot(page, 'files-transfers-hostile-names');
    } finally {
      await close();
    }
  });
});
