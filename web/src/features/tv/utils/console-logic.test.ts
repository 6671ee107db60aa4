import { beforeEach, describe, expect, it } from 'vitest';

import {
  buildAppList,
  needsPlainPs,
  packageNames,
  runningPackages,
  shownApps,
} from '@/features/tv/utils/app-list';
import {
  readAutoConnect,
  readCustomAppNames,
  readLastDevice,
  readRecordBitrate,
  readRecordPath,
  readRecordSize,
  readRecordTimeLimit,
} from '@/features/tv/utils/console-storage';
import { fileNameOf, formatElapsed, manualPort } from '@/features/tv/utils/console-text';
import { appNameFor } from '@/features/tv/utils/package-names';
import { nameScanned, shownScanned } from '@/features/tv/utils/scanned-devices';
import { parseSize, storageUsage } from '@/features/tv/utils/storage-usage';

const psLine = (name: string) => `u0_a52  1234  321 1200000 80000 SyS_epoll_wait 0 S ${name}`;

describe('app list', () => {
  it('asks plain ps when ps -A gives fewer than 5 lines', () => {
    expect(needsPlainPs('')).toBe(true);
    expect(needsPlainPs('USER PID\nroot 1\nroot 2\n')).toBe(true);
    expect(needsPlainPs(['h', 'a', 'b', 'c', 'd'].join('\n'))).toBe(false);
  });

  it('takes the last column of full ps lines that looks like a package', () => {
    const output = [
      'USER PID PPID VSZ RSS WCHAN ADDR S NAME',
      psLine('com.example.player'),
      psLine('surfaceflinger'),
      '  root 1 0 10 10 x 0 S  ',
      `\t${psLine('tv.zuno.velmoracast')}  \r`,
      'short com.not.counted',
    ].join('\n');
    expect([...runningPackages(output)]).toEqual(['com.example.player', 'tv.zuno.velmoracast']);
  });

  it('reads package lines, trimmed, with the first "package:" removed', () => {
    expect(
      packageNames('package:com.a\r\n  package:com.b  \nnoise\npackage:package:c\n\n'),
    ).toEqual(['com.a', 'com.b', 'package:c']);
  });

  it.each([
    ['com.example.player', {}, 'Player'],
    ['com.android.settings', {}, '设置'],
    ['com.android.settings', { 'com.android.settings': 'My settings' }, 'My settings'],
    ['tv.zuno.velmora.cast.pc', {}, 'Velmora投屏(PC)'],
    ['single', {}, 'Single'],
    ['toString', {}, 'ToString'],
  ])('names %s', (pkg, custom, name) => {
    expect(appNameFor(pkg, custom)).toBe(name);
  });

  it('keeps the first 50 system apps, user apps first, running apps on top', () => {
    const system = Array.from({ length: 120 }, (_, i) => `com.sys.app${i}`);
    const apps = buildAppList({
      user: ['com.example.player', 'com.example.idle'],
      system,
      running: new Set(['com.example.idle', 'com.sys.app3', 'com.sys.app70']),
      customNames: {},
    });
    expect(apps).toHaveLength(52);
    expect(apps.slice(0, 3).map((app) => app.id)).toEqual([
      'user-1-com.example.idle',
      'sys-3-com.sys.app3',
      'user-0-com.example.player',
    ]);
    expect(apps.filter((app) => app.isSystemApp).at(-1)?.packageName).toBe('com.sys.app49');
    expect(apps[2]).toEqual({
      id: 'user-0-com.example.player',
      packageName: 'com.example.player',
      appName: 'Player',
      version: '-',
      size: '-',
      isSystemApp: false,
      isRunning: false,
    });
  });

  it('shows by search (name or package, any case) and filter', () => {
    const apps = buildAppList({
      user: ['com.example.player'],
      system: ['com.android.settings'],
      running: new Set(['com.android.settings']),
      customNames: {},
    });
    const ids = (search: string, filter: Parameters<typeof shownApps>[2]) =>
      shownApps(apps, search, filter).map((app) => app.packageName);
    expect(ids('', 'user')).toEqual(['com.example.player']);
    expect(ids('', 'system')).toEqual(['com.android.settings']);
    expect(ids('', 'running')).toEqual(['com.android.settings']);
    expect(ids('PLAY', 'all')).toEqual(['com.example.player']);
    expect(ids('设置', 'all')).toEqual(['com.android.settings']);
    expect(ids('nothing', 'all')).toEqual([]);
  });
});

describe('storage usage', () => {
  it.each([
    ['12.5G', '25G', '50.0%'],
    ['512M', '0', '0%'],
    ['', '25G', '0%'],
    ['1G', '', '0%'],
    ['3g', '4096m', '75.0%'],
    ['2T', '1T', '100.0%'],
    ['512', '1K', '50.0%'],
    ['abc', '1K', '0.0%'],
    ['1K', 'none', '0%'],
  ])('%s of %s is %s', (used, total, shown) => {
    expect(storageUsage(used, total)).toBe(shown);
  });

  it('reads a leading number with its unit', () => {
    expect(parseSize('1.5K free')).toBe(1536);
    expect(parseSize('7')).toBe(7);
    expect(parseSize(' 7')).toBe(0);
  });
});

describe('scanned list', () => {
  const found = nameScanned([
    { ip: '10.77.0.3', port: 5555, name: null, model: null },
    { ip: '10.77.0.2', port: 5555, name: 'Living room', model: 'MiBox S' },
  ]);

  it('names unnamed devices and hides an unknown model', () => {
    expect(found[0]).toEqual({
      ip: '10.77.0.3',
      port: 5555,
      name: 'Android Device (10.77.0.3)',
      model: 'Unknown Model',
    });
    expect(shownScanned(found, '', '')[0]!.model).toBe('');
  });

  it('puts the last device first and filters by ip, name or model', () => {
    const ips = (last: string, filter: string) =>
      shownScanned(found, last, filter).map((device) => device.ip);
    expect(ips('', '')).toEqual(['10.77.0.3', '10.77.0.2']);
    expect(ips('10.77.0.2', '')).toEqual(['10.77.0.2', '10.77.0.3']);
    expect(ips('', '0.3')).toEqual(['10.77.0.3']);
    expect(ips('', 'mibox')).toEqual(['10.77.0.2']);
    expect(ips('', 'ANDROID')).toEqual(['10.77.0.3']);
    expect(ips('', 'unknown')).toEqual([]);
  });
});

describe('console storage', () => {
  beforeEach(() => window.localStorage.clear());

  it('has the defaults when nothing is stored or a value does not parse', () => {
    window.localStorage.setItem('tv_last_device', '{not json');
    window.localStorage.setItem('customAppNames', '[1]');
    window.localStorage.setItem('record_bitrate', 'fast');
    expect(readLastDevice()).toEqual({ ip: '', port: 5555 });
    expect(readAutoConnect()).toBe(true);
    expect(readCustomAppNames()).toEqual({});
    expect(readRecordSize()).toBe('');
    expect(readRecordBitrate()).toBe(6);
    expect(readRecordTimeLimit()).toBe(180);
    expect(readRecordPath()).toBeNull();
  });

  it('reads stored values; only "false" turns automatic connection off', () => {
    window.localStorage.setItem('tv_last_device', '{"ip":"192.168.1.50","port":5556}');
    window.localStorage.setItem('customAppNames', '{"com.a":"A","com.b":3}');
    window.localStorage.setItem('record_size', '1280x720');
    window.localStorage.setItem('record_bitrate', '12');
    window.localStorage.setItem('record_time_limit', '10');
    window.localStorage.setItem('screen_record_path', '/home/u/Videos');
    expect(readLastDevice()).toEqual({ ip: '192.168.1.50', port: 5556 });
    expect(readCustomAppNames()).toEqual({ 'com.a': 'A' });
    expect([readRecordSize(), readRecordBitrate(), readRecordTimeLimit()]).toEqual([
      '1280x720',
      12,
      10,
    ]);
    expect(readRecordPath()).toBe('/home/u/Videos');
    for (const [stored, on] of [
      ['false', false],
      ['true', true],
      ['no', true],
      ['FALSE', true],
    ] as const) {
      window.localStorage.setItem('tv_auto_connect', stored);
      expect(readAutoConnect()).toBe(on);
    }
  });
});

describe('console texts', () => {
  it.each([
    ['/home/u/Downloads/Movie.APK', 'Movie.APK'],
    ['/home/u/我的 应用.apk', '我的 应用.apk'],
    ['/home/u/', 'Unknown App'],
    ['', 'Unknown App'],
  ])('the file name of %j is %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it.each([
    ['5556', 5556],
    ['abc', 5555],
    ['0', 5555],
    ['', 5555],
  ])('port field %j connects to %d', (text, port) => {
    expect(manualPort(text)).toBe(port);
  });

  it('writes elapsed seconds as mm:ss', () => {
    expect([0, 10, 65, 600].map(formatElapsed)).toEqual(['00:00', '00:10', '01:05', '10:00']);
  });
});
