// One smoke test of the file browser window in the real WebKitGTK shell under Xvfb: the page at
// the application's own scheme origin lists a media library on a peer over plain HTTP (its
// cross-origin answers and WebKit's mixed-content rules both in play), and PUTs a new file made
// through its context menu, driven by xdotool. WebKit queues mouse and key events apart, so keys
// are typed only once the dialog shows: its backdrop darkens the window's pixels.
import { execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { type Harness, startHarness } from './fixtures/harness';
import { type FilesWorld, kPeerIp, makeFilesWorld, scratchDir } from './fixtures/files-world';
import { startXvfb, type Xvfb } from './fixtures/xvfb';

const kLibraryPort = 18298;
const run = promisify(execFile);

let files: FilesWorld | null = null;
let xvfb: Xvfb | null = null;
let windowed: Harness | null = null;
let share = '';

beforeAll(async () => {
  files = await makeFilesWorld();
  if (files === null) {
    return;
  }
  share = await scratchDir('webkit');
  await mkdir(join(share, 'videos'));
  await writeFile(join(share, 'hello.txt'), 'hello');
  await files.peer.call('start_media_server', { path: share, port: kLibraryPort });
  const pcNs = files.world.pc;
  xvfb = await startXvfb({ wrap: (argv) => ['ip', 'netns', 'exec', pcNs, ...argv] });
  windowed = await startHarness({
    listen: '127.0.0.1:17400',
    env: { DISPLAY: xvfb.display, VELMORA_NO_PULSE: '1' },
    args: ['--shell', 'gtk'],
    wrap: (argv) => ['ip', 'netns', 'exec', pcNs, ...argv],
  });
}, 90_000);

afterAll(async () => {
  await windowed?.stop();
  xvfb?.stop();
  await files?.stop();
});

describe.skipIf(process.getuid?.() !== 0)('file browser window in WebKitGTK', () => {
  test('lists a media library on a peer and PUTs a new file there', async () => {
    const target = { name: 'PC_2', ip: kPeerIp, port: kLibraryPort, type: 'pc' };
    await windowed!.call('create_file_browser_window', { payload: JSON.stringify(target) });
    await expect
      .poll(() => windowed!.output(), { timeout: 20_000, interval: 500 })
      .toMatch(/\[WebDAV\] \[Connect\] Connecting to device/);
    // The probe and the listing: both answered, and the page took the answers.
    const answered = () =>
      files!.peer.output().match(/\[WebDAV\]\[Response\] method=PROPFIND path=\/ status=207/g)
        ?.length ?? 0;
    await expect.poll(answered, { timeout: 20_000, interval: 200 }).toBe(2);

    // A new empty file through the context menu: the page's own PUT.
    const x = (...args: string[]) =>
      run('ip', ['netns', 'exec', files!.world.pc, 'xdotool', ...args], {
        env: { ...process.env, DISPLAY: xvfb!.display },
      });
    const { stdout } = await x('search', '--sync', '--name', '文件管理');
    const id = stdout.trim().split('\n')[0]!;
    // The window's mean brightness, read back from the X server.
    const brightness = async () => {
      const grab = await run(
        'ip',
        ['netns', 'exec', files!.world.pc, 'gst-launch-1.0', '-q', 'ximagesrc', `xid=${id}`]
          .concat(['use-damage=false', 'num-buffers=1', '!', 'videoconvert', '!'])
          .concat(['video/x-raw,format=GRAY8', '!', 'fdsink', 'fd=1']),
        {
          env: { ...process.env, DISPLAY: xvfb!.display },
          encoding: 'buffer',
          maxBuffer: 1 << 26,
        },
      );
      const pixels = grab.stdout;
      return pixels.reduce((sum, value) => sum + value, 0) / Math.max(pixels.length, 1);
    };
    await x('windowfocus', id);
    // The window stays black (about 23) until WebKit paints the page, and clicks before that are
    // lost: the page's light background at rest reads the same twice in a row.
    let lit = await brightness();
    for (let next = await brightness(); next !== lit || lit < 64; next = await brightness()) {
      lit = next;
    }
    // Empty space of the listing (below its two rows), then the menu's second item.
    await x('mousemove', '--window', id, '400', '380', 'click', '3');
    await x('mousemove', '--window', id, '420', '430', 'click', '1');
    await expect.poll(brightness, { timeout: 20_000, interval: 100 }).toBeLessThan(lit * 0.8);
    await x('type', '--delay', '20', 'smoke.txt');
    await x('key', 'Return');
    await expect
      .poll(() => readFile(join(share, 'smoke.txt'), 'utf8').catch(() => null), { timeout: 10_000 })
      .toBe('');
    expect(windowed!.output()).not.toMatch(
      /Device connection failed|Initial directory fetch failed/,
    );
  }, 60_000);
});
