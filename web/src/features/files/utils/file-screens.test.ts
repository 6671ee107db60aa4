import { describe, expect, it, vi } from 'vitest';

import type { DavEntry } from '@/features/files/types/webdav';
import {
  ipNumber,
  manualIpPrefix,
  scannedDevice,
  sortByIp,
  withHistoryEntry,
  type WebdavDevice,
} from '@/features/files/utils/device-list';
import {
  breadcrumbs,
  clickSelection,
  formatSize,
  newFileNameError,
  newFolderNameError,
  nextSort,
  remoteFileKey,
  sortEntries,
} from '@/features/files/utils/file-listing';
import { decodeRoutePayload } from '@/features/files/utils/launch-payload';
import { LocalCopies } from '@/features/files/utils/local-copies';
import { TransferQueue, type QueueHooks } from '@/features/files/utils/transfer-queue';

describe('size texts', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [5_242_879, '5 MB'],
    [1_073_741_824 * 1.234, '1.23 GB'],
    [1024 ** 4 * 3, '3 TB'],
  ])('%d bytes read %j', (size, text) => {
    expect(formatSize(size)).toBe(text);
  });
});

function entry(name: string, type: DavEntry['type'], size = 0, alias?: string): DavEntry {
  return {
    basename: name,
    filename: `/${name}`,
    type,
    size,
    lastmod: '',
    etag: '',
    ...(alias === undefined ? {} : { alias }),
  };
}

describe('sort and selection', () => {
  const listing = [
    entry('b.txt', 'file', 30),
    entry('videos', 'directory', 0, 'A-videos'),
    entry('A.txt', 'file', 10),
    entry('docs', 'directory'),
    entry('c.bin', 'file', 20),
  ];
  it.each([
    ['name', 'asc', ['videos', 'docs', 'A.txt', 'b.txt', 'c.bin']],
    ['name', 'desc', ['c.bin', 'b.txt', 'A.txt', 'docs', 'videos']],
    ['size', 'asc', ['videos', 'docs', 'A.txt', 'c.bin', 'b.txt']],
    ['size', 'desc', ['b.txt', 'c.bin', 'A.txt', 'videos', 'docs']],
  ] as const)('by %s %s: directories first ascending, last descending', (key, order, names) => {
    expect(sortEntries(listing, key, order).map((item) => item.basename)).toEqual(names);
  });

  it('choosing the shown key flips the order, another key starts ascending', () => {
    expect(nextSort({ key: 'name', order: 'asc' }, 'name')).toEqual({ key: 'name', order: 'desc' });
    expect(nextSort({ key: 'name', order: 'desc' }, 'size')).toEqual({ key: 'size', order: 'asc' });
  });

  const shown = ['a', 'b', 'c', 'd', 'e'];
  it.each([
    {
      name: 'a plain click selects only the row',
      from: ['a', 'c'],
      clicked: 'd',
      mods: {},
      to: ['d'],
    },
    { name: 'ctrl adds a row', from: ['a'], clicked: 'c', mods: { toggle: true }, to: ['a', 'c'] },
    {
      name: 'ctrl removes a row',
      from: ['a', 'c'],
      clicked: 'a',
      mods: { toggle: true },
      to: ['c'],
    },
    {
      name: 'shift adds the rows from the last one added',
      from: ['a', 'd'],
      clicked: 'b',
      mods: { range: true },
      to: ['a', 'd', 'c', 'b'],
    },
    {
      name: 'shift without a selection is a plain click',
      from: [],
      clicked: 'c',
      mods: { range: true },
      to: ['c'],
    },
  ])('$name', ({ from, clicked, mods, to }) => {
    const modifiers = { toggle: false, range: false, ...mods };
    expect([...clickSelection(new Set(from), shown, clicked, modifiers)]).toEqual(to);
  });
});

describe('names of new folders and files', () => {
  it.each([
    ['照片', null, '文件名必须包含扩展名，例如: file.txt'],
    ['照片.jpg', '文件夹名称包含非法字符', null],
    ['a.b', '文件夹名称包含非法字符', null],
    ['note.txt', '文件夹名称包含非法字符', null],
    ['a:b.txt', '文件夹名称包含非法字符', '文件名称包含非法字符'],
    ['a/b.txt', '文件夹名称包含非法字符', '文件名称包含非法字符'],
    ['50%.txt', '文件夹名称包含非法字符', '文件名称包含非法字符'],
  ])('%j', (name, folderError, fileError) => {
    expect(newFolderNameError(name)).toBe(folderError);
    expect(newFileNameError(name)).toBe(fileError);
  });
});

describe('crumbs and keys', () => {
  it('drops the television root and names the first crumb by its alias', () => {
    expect(breadcrumbs('/ov_files/videos/2024')).toEqual([
      { label: '视频', path: '/ov_files/videos' },
      { label: '2024', path: '/ov_files/videos/2024' },
    ]);
    expect(breadcrumbs('/ov_files')).toEqual([]);
    expect(breadcrumbs('/docs/videos')).toEqual([
      { label: 'docs', path: '/ov_files/docs' },
      { label: 'videos', path: '/ov_files/docs/videos' },
    ]);
  });

  it('keys a remote file by device, directory and name', () => {
    expect(remoteFileKey('10.0.0.2', '/a/b/', 'x')).toBe('10.0.0.2::/a/b::x');
    expect(remoteFileKey('10.0.0.2', '', 'x')).toBe('10.0.0.2::/::x');
  });
});

describe('device list rules', () => {
  it.each([
    [{ ip: '192.168.1.23', device_type: 'tv', name: 'x' }, 'Velmora投屏_23', 'tv'],
    [{ ip: '192.168.1.7', model: 'Windows 11', name: 'DESKTOP' }, 'PC_7', 'other'],
    [{ ip: '192.168.1.8', model: 'MacBook', name: 'mbp' }, 'MAC_8', 'other'],
    [{ ip: '192.168.1.9', device_type: 'pc', name: 'box' }, 'PC_9', 'pc'],
    [{ ip: '192.168.1.10', model: 'Android TV', name: 'box' }, 'Velmora投屏_10', 'tv'],
    [{ ip: '192.168.1.11', name: 'nas' }, 'Device_11', 'other'],
    [{ ip: 'fe80::1', name: '' }, 'Device fe80::1', 'other'],
  ])('%j is named %j', (result, name, type) => {
    const device = scannedDevice(result, 3, null);
    expect([device.name, device.type, device.port, device.id]).toEqual([
      name,
      type,
      5990,
      'scanned-3',
    ]);
  });

  it('keeps the connected device name for its address and the known-device placeholders', () => {
    const connected = { name: '客厅电视', ip: '10.0.0.5' };
    expect(scannedDevice({ ip: '10.0.0.5', device_type: 'tv' }, 0, connected).name).toBe(
      '客厅电视',
    );
    expect(scannedDevice({ ip: '10.0.0.6', name: 'Known Device' }, 0, connected).name).toBe(
      '客厅电视',
    );
    expect(scannedDevice({ ip: '10.0.0.7', device_type: 'tv' }, 0, connected).name).toBe(
      'Velmora投屏_7',
    );
  });

  it('orders addresses as numbers', () => {
    const devices = ['192.168.1.10', '192.168.1.9', '10.0.0.200'].map((ip) =>
      scannedDevice({ ip }, 0, null),
    );
    expect(sortByIp(devices).map((device) => device.ip)).toEqual([
      '10.0.0.200',
      '192.168.1.9',
      '192.168.1.10',
    ]);
    expect(ipNumber('1.2.3.4')).toBe(16_909_060);
  });

  it('keeps ten history entries, newest first, unique by address', () => {
    let history: WebdavDevice[] = [];
    for (let n = 0; n < 12; n += 1) {
      const ip = `10.0.0.${n % 11}`;
      history = withHistoryEntry(history, { ...scannedDevice({ ip }, n, null), lastSeen: '昨天' });
    }
    expect(history.map((device) => device.ip)).toEqual([
      '10.0.0.0',
      '10.0.0.10',
      '10.0.0.9',
      '10.0.0.8',
      '10.0.0.7',
      '10.0.0.6',
      '10.0.0.5',
      '10.0.0.4',
      '10.0.0.3',
      '10.0.0.2',
    ]);
    expect(history.every((device) => device.lastSeen === '刚刚')).toBe(true);
  });

  it.each([
    ['192.168.3.44', '192.168.3.'],
    ['', ''],
    ['10.1', ''],
  ])('the manual form starts at %j as %j', (ip, prefix) => {
    expect(manualIpPrefix(ip)).toBe(prefix);
  });
});

describe('launch payload', () => {
  it.each([
    ['padded', (text: string) => text],
    ['without padding', (text: string) => text.replace(/=+$/, '')],
  ])('decodes URL-safe Base64 of UTF-8 JSON %s', (_name, strip) => {
    const target = { name: '客厅 ~?>', ip: '10.0.0.2', port: 5990, type: 'tv' };
    const bytes = new TextEncoder().encode(JSON.stringify(target));
    const base64 = btoa(String.fromCharCode(...bytes))
      .replace(/\+/g, '-')
      .replace(/\//g, '_');
    expect(decodeRoutePayload(strip(base64))).toEqual(target);
  });

  it.each([['bm90IGpzb24'], ['%%%'], ['bnVsbA']])('refuses %j', (text) => {
    expect(() => decodeRoutePayload(text)).toThrow();
  });
});

describe('local copies', () => {
  it('uses a copy only while it is a file of the listed size, and forgets a stale one', async () => {
    const disk = new Map([
      ['/dl/a.mp4', { isFile: true, isDirectory: false, size: 100 }],
      ['/other/a.mp4', { isFile: true, isDirectory: false, size: 100 }],
    ]);
    const stat = vi.fn(async (path: string) => {
      const found = disk.get(path);
      if (found === undefined) {
        throw new Error('missing');
      }
      return found;
    });
    const copies = new LocalCopies(stat, () => undefined);
    const key = remoteFileKey('10.0.0.2', '/v', 'a.mp4');
    expect(await copies.resolve(key, 'a.mp4', 100)).toBeNull();
    copies.remember(key, '/other/a.mp4');
    copies.remember(key, '/dl/a.mp4');
    expect(await copies.resolve(key, 'a.mp4', 100)).toBe('/dl/a.mp4');
    disk.set('/dl/a.mp4', { isFile: true, isDirectory: false, size: 99 });
    // The remembered path has another size: the other remembered folder's copy is used.
    expect(await copies.resolve(key, 'a.mp4', 100)).toBe('/other/a.mp4');
    // A listed size of 0 takes any file at a remembered place.
    expect(await copies.resolve(key, 'a.mp4', 0)).toBe('/other/a.mp4');
    disk.clear();
    expect(await copies.resolve(key, 'a.mp4', 100)).toBeNull();
    expect(copies.rememberedPath(key)).toBeNull();
  });
});

type Item = { name: string };

function queueWith(run: (item: Item) => Promise<string>) {
  const notes: string[] = [];
  const marks: string[] = [];
  const hooks: QueueHooks<Item> = {
    words: { verb: '上传' },
    nameOf: (item) => item.name,
    run,
    cancelCurrent: vi.fn(async () => undefined),
    markCancelled: (reason) => marks.push(reason),
    notify: (_kind, text) => notes.push(text),
    logFailure: () => undefined,
    onChange: () => undefined,
  };
  return { queue: new TransferQueue(hooks), notes, marks, hooks };
}

function gate() {
  let open: (value: string) => void = () => undefined;
  let fail: (error: Error) => void = () => undefined;
  const promise = new Promise<string>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

describe('transfer queues', () => {
  it('runs one item at a time, counts failures and sums up', async () => {
    const gates = [gate(), gate(), gate()];
    let index = 0;
    const { queue, notes } = queueWith(() => gates[index++]!.promise);
    queue.enqueue([{ name: 'a' }, { name: 'b' }]);
    queue.enqueue([{ name: 'c' }]);
    expect(notes).toEqual(['已加入上传队列，当前共 3 个文件']);
    expect(queue.snapshot().counters).toMatchObject({
      total: 3,
      currentIndex: 1,
      isProcessing: true,
    });
    gates[0]!.open('a 上传成功');
    await vi.waitFor(() => expect(queue.snapshot().counters.currentIndex).toBe(2));
    gates[1]!.fail(new Error('上传失败：目标设备要求身份验证'));
    await vi.waitFor(() => expect(queue.snapshot().counters.currentIndex).toBe(3));
    gates[2]!.open('c 上传成功');
    await vi.waitFor(() => expect(queue.snapshot().counters.isProcessing).toBe(false));
    expect(notes.slice(1)).toEqual([
      'a 上传成功',
      'b 上传失败: 上传失败：目标设备要求身份验证',
      'c 上传成功',
      '上传完成：2 成功，1 失败',
    ]);
    expect(queue.snapshot().counters).toMatchObject({
      total: 3,
      completed: 2,
      failed: 1,
      currentIndex: 3,
    });
  });

  it('cancelling one running and three waiting drops the three and says so', async () => {
    const running = gate();
    const { queue, notes, marks, hooks } = queueWith(() => running.promise);
    queue.enqueue([{ name: 'a' }, { name: 'b' }, { name: 'c' }, { name: 'd' }]);
    await queue.cancel();
    expect(hooks.cancelCurrent).toHaveBeenCalledOnce();
    expect(notes).toContain('已取消当前上传，并移除后续 3 个文件');
    expect(queue.snapshot().pending).toEqual([]);
    expect(queue.snapshot().counters.total).toBe(1);
    running.fail(new Error('上传已取消'));
    await vi.waitFor(() => expect(queue.snapshot().counters.isProcessing).toBe(false));
    expect(marks).toEqual(['上传已取消', '上传已取消']);
    expect(notes.filter((note) => note.includes('失败'))).toEqual([]);
  });

  it('a failure naming a cancel ends the run without counting a failure', async () => {
    const { queue, notes } = queueWith(async (item) => {
      if (item.name === 'a') {
        throw new Error('下载已取消');
      }
      return 'never';
    });
    queue.enqueue([{ name: 'a' }, { name: 'b' }]);
    await vi.waitFor(() => expect(queue.snapshot().counters.isProcessing).toBe(false));
    expect(queue.snapshot().counters).toMatchObject({ failed: 0, completed: 0 });
    expect(queue.snapshot().pending.map((item) => item.name)).toEqual(['b']);
    expect(notes).not.toContain('never');
  });

  it('cancelling with nothing running empties the waiting list', async () => {
    const { queue, notes } = queueWith(async () => 'x');
    await queue.cancel();
    expect(notes).toEqual(['已清空待上传队列，共移除 0 个文件']);
    await queue.cancel('已离开当前页面，上传任务已取消');
    expect(notes.at(-1)).toBe('已离开当前页面，上传任务已取消');
  });
});
