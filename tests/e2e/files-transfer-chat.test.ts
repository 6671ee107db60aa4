// The file-transfer screen against the real harness: sends into the peer harness's inbox, its
// media library and a television role, texts, refusals, a cancel and a retry; receiving from the
// peer into this computer's inbox and media library, the receiving switch, deleting a received
// file; and the re-scan when a second link comes up. The peer and a slow television stand-in
// live in the namespace "peer".
import './fixtures/page-bridge';

import { execFile } from 'node:child_process';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import {
  type FilesWorld,
  inPeer,
  kFakeDavHelpers,
  kPeerIp,
  makeFilesWorld,
  openFilesPage,
  scratchDir,
} from './fixtures/files-world';
import { type NetnsScript, runScriptInNetns } from './fixtures/netns';
import { saveScreenshot } from './fixtures/screenshots';
import { kPcAddress, kTvAddresses } from './fixtures/tv-world';

const run = promisify(execFile);
// The peer's media library answers on the television's port too: a manual television there
// plays the television role (folders under /ov_files), the same server as a "share" library.
const kLibraryPort = 5990;
const kSlowTvIp = kTvAddresses[1];
const kSlowTvPort = 5991;
const kPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

let files: FilesWorld | null = null;
let share: string;
let local: string;
let inboxPort: number;
let slowTv: NetnsScript | null = null;

type Record = { [key: string]: unknown };

const inboxKey = `pc:${kPeerIp}`;
const libraryKey = `pc:${kPeerIp}:share`;
const tvKey = `${kPeerIp}:${kLibraryPort}`;
const slowKey = `${kSlowTvIp}:${kSlowTvPort}`;

beforeAll(async () => {
  files = await makeFilesWorld({ pcAvahi: true });
  if (files === null) {
    return;
  }
  share = await scratchDir('chat-share');
  await files.peer.call('start_media_server', { path: share, port: kLibraryPort });
  inboxPort = ((await files.peer.call('ensure_transfer_server_started')) as { port: number }).port;
  local = join(files.pc.dataDir, 'to-send');
  await mkdir(local, { recursive: true });
  await writeFile(join(local, '报告.txt'), '一份报告');
  await writeFile(join(local, 'song.mp3'), 'la la');
  await writeFile(join(local, 'photo.png'), kPng);
  await writeFile(join(local, 'clip.mp4'), 'not really a video');
  await writeFile(join(local, 'doc.pdf'), '%PDF');
  await writeFile(join(local, 'big.bin'), Buffer.alloc(24 * 1024 * 1024, 3));
  await writeFile(join(local, 'again.txt'), 'second try');
  slowTv = await runScriptInNetns(inPeer(files), slowTvSource(kSlowTvIp, kSlowTvPort));
}, 120_000);

afterAll(async () => {
  await slowTv?.stop();
  await files?.stop();
});

// A television whose file service takes uploads slowly: one chunk every 50 ms.
function slowTvSource(host: string, port: number): string {
  return `
    const http = require('node:http');
    ${kFakeDavHelpers}
    http.createServer((request, response) => {
      const cors = corsFor(request);
      if (preflight(request, response)) {
        return;
      }
      if (request.method === 'PUT') {
        console.log('PUT ' + request.url);
        request.on('data', () => {
          request.pause();
          setTimeout(() => request.resume(), 50);
        });
        request.on('end', () => { response.writeHead(201, cors); response.end(); });
        return;
      }
      request.resume();
      if (request.method === 'PROPFIND') {
        response.writeHead(207, { ...cors, 'Content-Type': 'application/xml' });
        response.end('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' +
          entry(request.url, true, 0) + '</d:multistatus>');
      } else {
        response.writeHead(201, cors);
        response.end();
      }
    }).listen(${port}, ${JSON.stringify(host)}, () => console.log('READY'));`;
}

const savedDevices = () => [
  { name: 'PeerPC', ip: kPeerIp, port: inboxPort, type: 'pc', serviceRole: 'file_transfer' },
  { name: 'PeerLib', ip: kPeerIp, port: kLibraryPort, type: 'pc', serviceRole: 'share' },
  { name: 'PeerTV', ip: kPeerIp, port: kLibraryPort, type: 'tv' },
  { name: 'SlowTV', ip: kSlowTvIp, port: kSlowTvPort, type: 'tv' },
];

async function seedSavedDevices(page: Page): Promise<void> {
  await page.evaluate(async (devices) => {
    const bridge = window.__VELMORA_BRIDGE__!;
    await bridge.invoke('plugin:store|load', { path: 'store.json' });
    await bridge.invoke('plugin:store|set', {
      path: 'store.json',
      key: 'file_transfer_saved_devices',
      value: devices,
    });
    await bridge.invoke('plugin:store|save', { path: 'store.json' });
  }, savedDevices());
}

// Counts the scans the page shows ("扫描中" appearing) in window.__scans.
function countScansInPage() {
  const counter = window as unknown as { __scans: number };
  counter.__scans = 0;
  let scanning = false;
  new MutationObserver(() => {
    const now = Array.from(document.querySelectorAll('.ft-conversations button')).some(
      (button) => button.textContent === '扫描中',
    );
    if (now && !scanning) {
      counter.__scans += 1;
    }
    scanning = now;
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

async function openTransfer(options: { pausedAt?: number; countScans?: boolean } = {}) {
  const opened = await openFilesPage(files!, '/', options);
  if (options.countScans === true) {
    await opened.page.addInitScript(countScansInPage);
  }
  await seedSavedDevices(opened.page);
  await opened.page.reload();
  await opened.page.getByRole('button', { name: '文件传输' }).first().click();
  await opened.page.locator('.ft-device').first().waitFor();
  return opened;
}

const entry = (page: Page, key: string) =>
  page.locator(`.ft-device[data-conversation-id="${key}"]`);
const messages = (page: Page) => page.locator('.ft-message');
const statuses = (page: Page) => page.locator('.ft-message .ft-status').allInnerTexts();

async function select(page: Page, key: string): Promise<void> {
  await entry(page, key).click();
  await eventually(() => entry(page, key).getAttribute('aria-pressed')).toBe('true');
}

async function answerDialog(paths: string[]): Promise<void> {
  await files!.pc.call('__harness_dialog_answer', { paths });
}

async function pickAndSend(page: Page, names: string[]): Promise<void> {
  await answerDialog(names.map((name) => join(local, name)));
  await page.locator('.ft-composer').getByRole('button', { name: '选择文件' }).click();
}

async function sendText(page: Page, text: string): Promise<void> {
  // The composer takes a text once the batch before it has ended.
  await eventually(() => page.locator('.ft-composer-actions').innerText()).not.toContain('发送中');
  const area = page.locator('.ft-composer textarea');
  await area.fill(text);
  await area.press('Enter');
}

async function peerRecords(): Promise<Record[]> {
  return (await files!.peer.call('load_incoming_file_transfer_records')) as Record[];
}

async function pcRecords(): Promise<Record[]> {
  return (await files!.pc.call('load_incoming_file_transfer_records')) as Record[];
}

// Sends and scans take real network time; a poll waits for them, not a fixed sleep.
function eventually<T>(read: () => T | Promise<T>) {
  return expect.poll(read, { timeout: 15_000, interval: 100 });
}

const readOr = (path: string) => readFile(path, 'utf8').catch(() => null);

async function findFile(root: string, suffix: string): Promise<string[]> {
  const all = (await readdir(root, { recursive: true })) as string[];
  return all.filter((path) => path.endsWith(suffix));
}

describe.skipIf(process.getuid?.() !== 0)('file transfer chat', () => {
  test('sends into the inbox, the media library and the television role; refusals', async () => {
    const { page, close } = await openTransfer();
    try {
      // The peer's inbox: files to /VelmoraCast_Files, a text to /VelmoraCast_Messages.
      await select(page, inboxKey);
      await eventually(() => page.locator('.ft-empty').innerText()).toContain(
        '当前会话还没有发送记录',
      );
      await saveScreenshot(page, 'files-transfer-chat-empty');
      await pickAndSend(page, ['报告.txt', 'song.mp3']);
      await eventually(() => statuses(page)).toEqual(['发送完成', '发送完成']);
      await eventually(async () =>
        (await peerRecords()).map((item) => [item.fileName, item.targetDirectory]),
      ).toEqual(
        expect.arrayContaining([
          ['报告.txt', '/VelmoraCast_Files'],
          ['song.mp3', '/VelmoraCast_Files'],
        ]),
      );
      expect(await messages(page).first().locator('.ft-remote').innerText()).toBe(
        '/VelmoraCast_Files/报告.txt',
      );
      await sendText(page, '你好，电脑 👋');
      await eventually(() => statuses(page)).toHaveLength(3);
      await eventually(async () => (await statuses(page))[2]).toBe('发送完成');
      const textRecord = (await peerRecords()).find(
        (item) => item.targetDirectory === '/VelmoraCast_Messages',
      );
      expect(String(textRecord?.fileName)).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.txt$/);
      expect(await readFile(String(textRecord?.localFilePath), 'utf8')).toBe('你好，电脑 👋');
      expect(await page.locator('.ft-text-content').innerText()).toBe('你好，电脑 👋');
      await saveScreenshot(page, 'files-transfer-chat-inbox');

      // The media library: into its /VelmoraCast_Files, recorded as "share".
      await select(page, libraryKey);
      await pickAndSend(page, ['photo.png']);
      await eventually(() => statuses(page)).toEqual(['发送完成']);
      expect(await readFile(join(share, 'VelmoraCast_Files', 'photo.png'))).toEqual(kPng);
      await eventually(async () =>
        (await peerRecords()).some(
          (item) => item.fileName === 'photo.png' && item.targetServiceRole === 'share',
        ),
      ).toBe(true);
      await eventually(() => page.locator('.ft-message img').count()).toBe(1);
      await saveScreenshot(page, 'files-transfer-chat-library');

      // The television role: sorted below /ov_files (the library's root for a television); an
      // mp3 is refused before any request.
      await select(page, tvKey);
      await pickAndSend(page, ['photo.png', 'clip.mp4', 'doc.pdf', 'song.mp3']);
      await eventually(() => statuses(page)).toEqual([
        '发送完成',
        '发送完成',
        '发送完成',
        '发送失败',
      ]);
      expect(await readFile(join(share, 'images', 'photo.png'))).toEqual(kPng);
      expect(await readOr(join(share, 'videos', 'clip.mp4'))).toBe('not really a video');
      expect(await readOr(join(share, 'files', 'doc.pdf'))).toBe('%PDF');
      expect(await messages(page).first().locator('.ft-remote').innerText()).toBe(
        '/ov_files/images/photo.png',
      );
      expect(await messages(page).nth(3).locator('.ft-error').innerText()).toBe(
        'TV 设备暂不支持该文件类型',
      );
      expect(await findFile(share, 'song.mp3')).toEqual([]);
      await sendText(page, 'to the television');
      await eventually(() => statuses(page)).toHaveLength(5);
      await eventually(async () => (await statuses(page))[4]).toBe('发送完成');
      const texts = await readdir(join(share, 'files'));
      const textName = texts.find((name) => name.endsWith('.txt'));
      expect(textName).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.txt$/);
      expect(await readOr(join(share, 'files', textName!))).toBe('to the television');
      await saveScreenshot(page, 'files-transfer-chat-tv');

      // A page file dropped on the conversation goes to the outbox first, then to the peer.
      await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['拖进来的'], 'dropped.txt', { type: 'text/plain' }));
        const area = document.querySelector('.ft-area')!;
        area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
      });
      await eventually(() => readOr(join(share, 'files', 'dropped.txt'))).toBe('拖进来的');
      const outbox = await findFile(files!.pc.dataDir, 'dropped.txt');
      expect(
        outbox.filter((path) => /file-transfer-outbox\/\d+-[0-9a-z]{6}\//.test(path)),
      ).toHaveLength(1);
    } finally {
      await close();
    }
  });

  test('a cancel, a failure with the peer stopped and its retry', async () => {
    const { page, close } = await openTransfer();
    try {
      await select(page, slowKey);
      await pickAndSend(page, ['big.bin']);
      await eventually(async () => (await statuses(page))[0] ?? '').toMatch(/^发送中 [1-9]\d*%$/);
      await saveScreenshot(page, 'files-transfer-chat-progress');
      await files!.pc.call('cancel_webdav_upload');
      await eventually(() => messages(page).allInnerTexts()).toEqual([
        expect.stringContaining('已取消'),
      ]);
      expect(await messages(page).first().locator('.ft-error').innerText()).toBe('上传已取消');

      await select(page, libraryKey);
      await files!.peer.call('stop_media_server');
      await pickAndSend(page, ['again.txt']);
      await eventually(async () => (await statuses(page)).at(-1)).toBe('发送失败');
      const failed = messages(page).last();
      expect(await failed.locator('.ft-error').innerText()).not.toBe('');
      await saveScreenshot(page, 'files-transfer-chat-failed');
      await files!.peer.call('start_media_server', { path: share, port: kLibraryPort });
      await failed.getByRole('button', { name: '重试发送' }).click();
      await eventually(async () => (await statuses(page)).at(-1)).toBe('发送完成');
      expect(await readOr(join(share, 'VelmoraCast_Files', 'again.txt'))).toBe('second try');
      expect(await failed.locator('.ft-error').count()).toBe(0);
    } finally {
      await close();
    }
  });

  test('receiving into 本机; the switch; deleting a received file', async () => {
    const pcInbox = (await files!.pc.call('ensure_transfer_server_started')) as { port: number };
    const { page, close } = await openTransfer();
    try {
      const peerFiles = join(files!.peer.dataDir, 'outgoing');
      await mkdir(peerFiles, { recursive: true });
      await writeFile(join(peerFiles, 'hello.png'), kPng);
      await writeFile(join(peerFiles, 'note.txt'), '来自对端的文字');
      const headers = {
        'X-QZC-Device-Type': 'pc',
        'X-QZC-Sender-Ip': kPeerIp,
        'X-QZC-Device-Name': 'PeerPC',
        'X-QZC-Device-Id': 'AA:BB:CC:DD:EE:01',
      };
      const upload = (name: string, port: number, dir: string) =>
        files!.peer.call('upload_webdav_local_file', {
          localPath: join(peerFiles, name),
          uploadUrl: `http://${kPcAddress}:${port}${dir}/${name}`,
          username: null,
          password: null,
          headers,
        });
      await upload('hello.png', pcInbox.port, '/VelmoraCast_Files');
      await upload('note.txt', pcInbox.port, '/VelmoraCast_Messages');

      await select(page, '__local_inbox__');
      await eventually(() => messages(page).count()).toBe(2);
      expect(await messages(page).first().innerText()).toContain('来自 PeerPC (10.77.0.2)');
      expect(await statuses(page)).toEqual(['已接收', '已接收']);
      await eventually(() => page.locator('.ft-message img').count()).toBe(1);
      await eventually(() => page.locator('.ft-text-content').innerText()).toBe('来自对端的文字');
      expect(await page.locator('.ft-composer').count()).toBe(0);
      await saveScreenshot(page, 'files-transfer-chat-received');

      // Off removes 本机 and keeps the other conversations; on brings 本机 back with its records.
      await files!.pc.call('set_transfer_receive_enabled', { enabled: false });
      await eventually(() => entry(page, '__local_inbox__').count()).toBe(0);
      expect(await entry(page, libraryKey).count()).toBe(1);
      await saveScreenshot(page, 'files-transfer-chat-receiving-off');
      await files!.pc.call('set_transfer_receive_enabled', { enabled: true });
      await eventually(() => entry(page, '__local_inbox__').count()).toBe(1);
      await select(page, '__local_inbox__');
      await eventually(() => messages(page).count()).toBe(2);

      // Deleting removes the file and its record.
      const record = (await pcRecords()).find((item) => item.fileName === 'hello.png')!;
      const stored = String(record.localFilePath);
      expect(await readFile(stored)).toEqual(kPng);
      await messages(page).first().click({ button: 'right' });
      await page.getByRole('menuitem', { name: '删除' }).click();
      const dialog = page.getByRole('alertdialog');
      await eventually(() => dialog.innerText()).toContain(
        '删除后将移除本地文件“hello.png”和接收记录。',
      );
      await saveScreenshot(page, 'files-transfer-chat-delete');
      await dialog.getByRole('button', { name: '删除' }).click();
      await eventually(() => messages(page).count()).toBe(1);
      expect(await readFile(stored).catch(() => null)).toBeNull();
      expect((await pcRecords()).map((item) => item.fileName)).not.toContain('hello.png');
    } finally {
      await close();
    }
  }, 90_000);

  test('a second link coming up gives exactly one scan 1200 ms later', async () => {
    const start = Date.parse('2026-12-16T08:00:00Z');
    const { page, close } = await openTransfer({ pausedAt: start, countScans: true });
    const pc = files!.world.pc;
    const peer = files!.world.tv;
    const scans = () => page.evaluate(() => (window as unknown as { __scans: number }).__scans);
    try {
      await page.clock.runFor(2000);
      // The creation's own scan first (a scan still running would skip the re-scan); then
      // only network changes start one.
      await expect.poll(scans, { timeout: 60_000, interval: 200 }).toBe(1);
      await expect
        .poll(() => page.getByRole('button', { name: '扫描设备' }).count(), { timeout: 60_000 })
        .toBe(1);
      const before = await scans();
      // Unchanged polls scan nothing.
      await page.clock.runFor(20_000);
      await page.clock.runFor(1300);
      expect(await scans()).toBe(before);
      // The creation's and these polls' adapter answers are read in real time: had one been
      // read after the link below came up, the page would take the new link for the old state.
      // One more round trip of the same command comes back after all of them.
      await page.evaluate(() => window.__VELMORA_BRIDGE__!.invoke('get_network_adapters'));

      await run('ip', [
        'link',
        'add',
        'lan1',
        'netns',
        pc,
        'type',
        'veth',
        'peer',
        'name',
        'vlan1',
        'netns',
        peer,
      ]);
      await run('ip', ['-n', pc, 'addr', 'add', '10.78.0.1/24', 'dev', 'lan1']);
      await run('ip', ['-n', peer, 'link', 'set', 'vlan1', 'up']);
      await run('ip', ['-n', pc, 'link', 'set', 'lan1', 'up']);
      // The link counts once the system reports it connected.
      const adapters = async () =>
        ((await files!.pc.call('get_network_adapters')) as Record[])
          .filter((item) => item.status === 'connected')
          .map((item) => item.id);
      await eventually(adapters).toContain('lan1');
      await page.clock.runFor(10_000);
      // The poll's adapter answer comes back in real time: one more round trip of the same
      // command through the page's bridge comes after it, and the debounce counts from there.
      await page.evaluate(() => window.__VELMORA_BRIDGE__!.invoke('get_network_adapters'));
      await page.clock.runFor(1100);
      expect(await scans()).toBe(before);
      await page.clock.runFor(200);
      await eventually(scans).toBe(before + 1);
      await page.clock.runFor(30_000);
      expect(await scans()).toBe(before + 1);
      await saveScreenshot(page, 'files-transfer-chat-rescan');
    } finally {
      await close();
      await run('ip', ['-n', pc, 'link', 'del', 'lan1']).catch(() => undefined);
    }
  }, 150_000);
});
