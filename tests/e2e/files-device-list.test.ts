// The device list and the television's wake-up against the real harness: UDP responders and
// recorders and small WebDAV stand-ins in the namespace "peer", the page's timers on a paused
// clock.
import './fixtures/page-bridge';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import {
  addPeerAddress,
  type FilesWorld,
  inPeer,
  kFakeDavHelpers,
  makeFilesWorld,
  openFilesPage,
  routePayload,
} from './fixtures/files-world';
import { type NetnsScript, runScriptInNetns } from './fixtures/netns';
import { saveScreenshot } from './fixtures/screenshots';

const kPcResponder = '10.77.0.9';
const kTvResponder = '10.77.0.10';
const kSleepyTv = '10.77.0.11';
const kLockedIp = '10.77.0.12';
const kLockedPort = 18081;
const kStart = new Date('2026-12-16T06:00:00Z').getTime();

let files: FilesWorld | null = null;
const scripts: NetnsScript[] = [];

beforeAll(async () => {
  files = await makeFilesWorld();
  if (files === null) {
    return;
  }
  for (const address of [kPcResponder, kTvResponder, kSleepyTv, kLockedIp]) {
    await addPeerAddress(files, address);
  }
}, 90_000);

afterAll(async () => {
  for (const script of scripts) {
    await script.stop();
  }
  await files?.stop();
});

async function peerScript(source: string): Promise<NetnsScript> {
  const script = await runScriptInNetns(inPeer(files!), source);
  scripts.push(script);
  return script;
}

// Answers each discovery request on host:port as a device named `name` would.
function responderSource(responders: { host: string; port: number; name: string }[]): string {
  return `
    const dgram = require('node:dgram');
    const responders = ${JSON.stringify(responders)};
    let bound = 0;
    for (const r of responders) {
      const socket = dgram.createSocket('udp4');
      socket.on('message', (message, from) => {
        const reply = JSON.stringify({ type: 1, data: { id: 'id-' + r.host, name: r.name } });
        socket.send(reply, from.port, from.address);
      });
      socket.bind(r.port, r.host, () => { if (++bound === responders.length) console.log('READY'); });
    }`;
}

// A WebDAV stand-in: 401 for everything when `locked`, else a television's listing at
// "/ov_files" (and "/"). Each request prints "REQ <method> <path>".
function davSource(host: string, port: number, locked: boolean, startOnDatagram: boolean): string {
  return `
    const http = require('node:http');
    const dgram = require('node:dgram');
    ${kFakeDavHelpers}
    const server = http.createServer((request, response) => {
      request.resume();
      if (preflight(request, response)) {
        return;
      }
      const cors = corsFor(request);
      console.log('REQ ' + request.method + ' ' + request.url);
      if (${locked}) {
        response.writeHead(401, { ...cors, 'WWW-Authenticate': 'Basic realm="x"' });
        response.end();
      } else if (request.method === 'PROPFIND') {
        const root = request.url.startsWith('/ov_files') ? '/ov_files' : '';
        response.writeHead(207, { ...cors, 'Content-Type': 'application/xml' });
        response.end('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' +
          entry(root + '/', true) + entry(root + '/videos/', true) + entry(root + '/images/', true) +
          '</d:multistatus>');
      } else {
        response.writeHead(404, cors);
        response.end();
      }
    });
    const listen = () => server.listen(${port}, ${JSON.stringify(host)}, () => console.log('LISTENING'));
    if (${startOnDatagram}) {
      let bound = 0;
      for (const udpPort of [5990, 52358, 52359]) {
        const socket = dgram.createSocket('udp4');
        socket.on('message', (message) => {
          console.log('UDP ' + udpPort + ' ' + message.toString('utf8'));
          if (!server.listening) listen();
        });
        socket.bind(udpPort, ${JSON.stringify(host)}, () => { if (++bound === 3) console.log('READY'); });
      }
    } else {
      server.listen(${port}, ${JSON.stringify(host)}, () => console.log('READY'));
    }`;
}

const cardNames = (page: Page) =>
  page.getByRole('list', { name: '在线设备' }).locator('.files-device-name').allInnerTexts();
const toasts = (page: Page) => page.locator('.toast').allInnerTexts();

describe.skipIf(process.getuid?.() !== 0)('device list', () => {
  test('responders at .9 and .10 give PC_9 before Velmora投屏_10; history keeps ten; an empty port is refused', async () => {
    const responders = await peerScript(
      responderSource([
        { host: kPcResponder, port: 8296, name: 'desk' },
        { host: kTvResponder, port: 5990, name: 'living room' },
      ]),
    );
    const { page, close } = await openFilesPage(files!, '/file-browser');
    try {
      // A bound, not an expectation: a busy machine's first search rounds come late.
      await expect
        .poll(() => cardNames(page), { timeout: 60_000 })
        .toEqual(['PC_9', 'Velmora投屏_10']);
      await expect.poll(() => page.getByText('在线设备 (2)').count()).toBe(1);
      await saveScreenshot(page, 'files-device-list');
      await responders.stop();

      const dialog = page.getByRole('dialog', { name: '添加网络设备' });
      const addByHand = async (ip: string, port: string) => {
        await page.getByRole('button', { name: '手动添加' }).click();
        await dialog.getByLabel('IP地址').fill(ip);
        await dialog.getByLabel('端口').fill(port);
        await dialog.getByRole('button', { name: '添加设备' }).click();
      };
      await addByHand('127.0.0.2', '');
      await expect.poll(() => toasts(page)).toContain('请填写IP地址和端口');
      await dialog.getByRole('button', { name: '取消' }).click();

      // Nothing listens there: each connection fails at once; the history still records it.
      for (let n = 0; n < 12; n += 1) {
        await addByHand(`127.0.0.${2 + (n % 11)}`, '5990');
        await page.locator('.files-connecting').waitFor({ state: 'detached' });
      }
      await page.getByRole('button', { name: '手动添加' }).click();
      const history = dialog.getByRole('list', { name: '历史添加设备' }).getByRole('listitem');
      await expect.poll(() => history.count()).toBe(10);
      const shown = await history.allInnerTexts();
      expect(shown[0]).toContain('127.0.0.2:5990');
      expect(new Set(shown).size).toBe(10);
      await saveScreenshot(page, 'files-device-list-manual-add');
    } finally {
      await close();
    }
    // A dozen connections each fail twice, half a second apart.
  }, 90_000);

  test('a 401 twice opens the manual-add dialog prefilled', async () => {
    const locked = await peerScript(davSource(kLockedIp, kLockedPort, true, false));
    const { page, close } = await openFilesPage(files!, '/file-browser');
    try {
      await page.getByRole('button', { name: '手动添加' }).click();
      const dialog = page.getByRole('dialog', { name: '添加网络设备' });
      await dialog.getByLabel('名称').fill('书房电脑');
      await dialog.getByLabel('IP地址').fill(kLockedIp);
      await dialog.getByLabel('端口').fill(String(kLockedPort));
      await dialog.getByLabel('用户名').fill('访客');
      await dialog.getByRole('button', { name: '添加设备' }).click();
      await expect.poll(() => dialog.getByLabel('IP地址').inputValue()).toBe(kLockedIp);
      expect(await dialog.getByLabel('名称').inputValue()).toBe('书房电脑');
      expect(await dialog.getByLabel('端口').inputValue()).toBe(String(kLockedPort));
      expect(await dialog.getByLabel('用户名').inputValue()).toBe('访客');
      const propfinds = locked.lines.filter((line) => line.startsWith('REQ PROPFIND'));
      expect(propfinds).toEqual(['REQ PROPFIND /', 'REQ PROPFIND /']);
      await saveScreenshot(page, 'files-device-list-login-needed');
    } finally {
      await close();
    }
  });
});

const kStartOv =
  '{"data":{"action":"start_ov","from":"velmora_desktop","pkg":"ov.tv.zuno.myfiles","splash":-1},' +
  '"device":"device","from":"pc_cast","type":2}';

const count = (log: string[], text: string) => log.filter((line) => line.includes(text)).length;
const probes = (log: string[]) => count(log, '[TVWake] Probing WebDAV after quick app launch');

// Runs the page's clock a second at a time for `rounds` probes of the `connection`-th connect,
// each time once the page waits for its next probe: that connection's wake-up was sent, and its
// first probe and every later one has failed.
async function probeRounds(page: Page, log: string[], connection: number, rounds: number) {
  for (let round = 1; round <= rounds; round += 1) {
    await expect
      .poll(
        () =>
          count(log, '[TVWake] Launch command sent') === connection &&
          count(log, '[Connect] Root fallback probe failed') === probes(log) + connection,
      )
      .toBe(true);
    const before = probes(log);
    await page.clock.runFor(1000);
    await expect.poll(() => probes(log)).toBe(before + 1);
  }
}

// The file browser window for the television at kSleepyTv, its timers on a paused clock.
function openSleepyTv() {
  const target = { name: '客厅电视', ip: kSleepyTv, port: 5990, type: 'tv' };
  return openFilesPage(files!, `/file-browser?payload=${routePayload(target)}`, {
    pausedAt: kStart,
  });
}

describe.skipIf(process.getuid?.() !== 0)('television root probe and wake-up', () => {
  test('a television that stays down gets start_ov on 5990, 52358, 52359 and eight probes a second apart', async () => {
    const recorder = await peerScript(davSource(kSleepyTv, 5991, false, true));
    const { page, log, close } = await openSleepyTv();
    try {
      await expect
        .poll(() => recorder.lines.filter((line) => line.startsWith('UDP')).length)
        .toBe(3);
      expect(recorder.lines.filter((line) => line.startsWith('UDP')).sort()).toEqual([
        `UDP 52358 ${kStartOv}`,
        `UDP 52359 ${kStartOv}`,
        `UDP 5990 ${kStartOv}`,
      ]);
      await probeRounds(page, log, 1, 8);
      // The first connection failed; the file manager tries once more after 500 ms.
      await expect.poll(() => count(log, 'Device connection failed')).toBe(1);
      await page.clock.runFor(500);
      await expect
        .poll(() => recorder.lines.filter((line) => line.startsWith('UDP')).length)
        .toBe(6);
      await probeRounds(page, log, 2, 8);
      await expect
        .poll(() => page.locator('.files-unavailable').innerText())
        .toContain('连接失败: 电视文件服务暂时不可用，已尝试自动拉起“我的文件”，请稍后重试');
      expect(probes(log)).toBe(16);
      await saveScreenshot(page, 'files-tv-unavailable');
    } finally {
      await close();
      await recorder.stop();
    }
  });

  test('the media server started at the first datagram connects within the probes; a pc target is never probed at /ov_files', async () => {
    const tv = await peerScript(davSource(kSleepyTv, 5990, false, true));
    const { page, log, close } = await openSleepyTv();
    try {
      await expect.poll(() => tv.lines).toContain('LISTENING');
      await probeRounds(page, log, 1, 1);
      await expect
        .poll(() => page.locator('.files-table tbody td:first-child').allInnerTexts())
        .toEqual(['图片 (图片)', '视频 (视频)']);
      expect(tv.lines.filter((line) => line.startsWith('REQ PROPFIND'))[0]).toBe(
        'REQ PROPFIND /ov_files',
      );
      await saveScreenshot(page, 'files-tv-woken');
    } finally {
      await close();
    }
    const requests = tv.lines.length;
    const pc = { name: '电脑', ip: kSleepyTv, port: 5990, type: 'pc' };
    const second = await openFilesPage(files!, `/file-browser?payload=${routePayload(pc)}`);
    try {
      await expect
        .poll(() => second.page.locator('.files-table tbody td:first-child').allInnerTexts())
        .toEqual(['图片', '视频']);
      const paths = tv.lines.slice(requests).filter((line) => line.startsWith('REQ'));
      expect(paths.length).toBeGreaterThan(0);
      expect(paths.filter((line) => line.includes('/ov_files'))).toEqual([]);
    } finally {
      await second.close();
    }
  });
});
