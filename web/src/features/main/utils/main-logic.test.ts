import { describe, expect, it } from 'vitest';

import { filterEntries, rawRows, chooseRefreshMode } from '@/features/main/utils/debug-log-view';
import { debugBundleName, feedbackLogsName } from '@/features/main/utils/file-names';
import { normaliseProtocol } from '@/features/main/utils/protocol';
import { loadSettings } from '@/features/main/utils/settings-record';
import { trayMirrorText } from '@/features/main/utils/tray-text';
import { compareVersions, platformValue } from '@/features/main/utils/version';
import type { DebugLogEntry } from '@/lib/debug-log-store';

describe('version comparison', () => {
  it.each([
    ['v1.10.0', '1.9.9', 1],
    ['1.5', '1.5.0', 0],
    ['1.5.663-beta', '1.5.1', -1],
    ['2.0.0', '10.0', -1],
  ])('%s against %s is %i', (remote, local, result) => {
    expect(compareVersions(remote, local)).toBe(result);
  });

  it.each([
    ['windows', 'aarch64', 'windows_arm'],
    ['windows', 'x86_64', 'windows_x86'],
    ['macos', 'arm64', 'mac_arm'],
    ['macos', 'x86_64', 'mac_intel'],
  ])('%s on %s asks for %s', (os, arch, value) => {
    expect(platformValue(os, arch)).toBe(value);
  });
});

describe('preferred protocol', () => {
  it.each([
    ['rtsp', false, 'direct'],
    ['direct', true, 'webview_webrtc'],
    ['native_webrtc', false, 'webview_webrtc'],
    ['bogus', false, 'direct'],
    [undefined, true, 'webview_webrtc'],
  ])('%j (mac %s) becomes %s', (value, isMac, protocol) => {
    expect(normaliseProtocol(value, isMac)).toBe(protocol);
  });
});

describe('tray text', () => {
  it.each([
    [{ name: 'TV' }, false, '镜像投屏 (TV)'],
    [{ name: 'TV' }, true, '停止镜像 (TV)'],
    [{ name: '', ip: '192.168.1.5:5990' }, false, '镜像投屏 (192.168.1.5)'],
    [null, false, '镜像投屏'],
    [null, true, '停止镜像'],
  ])('%j streaming=%s gives %s', (device, streaming, text) => {
    expect(trayMirrorText(device, streaming)).toBe(text);
  });
});

describe('settings loading', () => {
  const base = { legacyProtocol: undefined, backendReceive: false, autoStart: false, isMac: false };

  it('a first start takes the back end and the platform defaults', () => {
    expect(loadSettings({ ...base, saved: null })).toMatchObject({
      mirrorProtocol: 'direct',
      receiveFileTransfers: false,
      castReceiverEnabled: true,
      connectionTimeout: 10,
    });
  });

  it('a zero timeout and an unknown theme fall back; saved notifications merge', () => {
    const settings = loadSettings({
      ...base,
      saved: { connectionTimeout: 0, themeMode: 'neon', notifications: { errors: false } },
    });
    expect(settings.connectionTimeout).toBe(10);
    expect(settings.themeMode).toBe('system');
    expect(settings.notifications).toEqual({ connection: true, casting: true, errors: false });
    expect(settings.mirrorProtocol).toBe('webview_webrtc');
  });
});

describe('export names', () => {
  const when = new Date(2025, 2, 4, 5, 6, 7);
  it('carry the local time and the session when known', () => {
    expect(debugBundleName(when, 'abc')).toBe('velmoracast_debug_bundle_20250304_050607_abc.zip');
    expect(debugBundleName(when, '')).toBe('velmoracast_debug_bundle_20250304_050607.zip');
    expect(feedbackLogsName(when)).toBe('velmoracast_logs_20250304_050607.zip');
  });
});

describe('log view', () => {
  const entry = (id: number, patch: Partial<DebugLogEntry>): DebugLogEntry => ({
    id: `debug-log-${id}`,
    timestamp: 'T',
    source: 'core',
    level: 'info',
    message: 'm',
    ...patch,
  });
  const all = [
    entry(1, { sessionId: 'now', message: 'current' }),
    entry(2, { sessionId: 'old', message: 'earlier run', level: 'error' }),
    entry(3, { message: 'no session' }),
  ];
  const filters = {
    search: '',
    source: 'all',
    level: 'all',
    onlyErrors: false,
    onlyCurrentSession: true,
  };
  const ids = (list: DebugLogEntry[]) => list.map((item) => item.id);

  it('only the current session hides other runs and session-less lines', () => {
    expect(ids(filterEntries(all, filters, 'now'))).toEqual(['debug-log-1']);
    expect(ids(filterEntries(all, filters, undefined))).toHaveLength(3);
  });

  it('errors only with level info shows nothing; search finds a session', () => {
    expect(filterEntries(all, { ...filters, onlyErrors: true, level: 'info' }, undefined)).toEqual(
      [],
    );
    expect(
      ids(filterEntries(all, { ...filters, onlyCurrentSession: false, search: ' OLD ' }, 'now')),
    ).toEqual(['debug-log-2']);
  });

  it('a three-line message gives three raw rows, the first with the prefix', () => {
    expect(rawRows([entry(1, { sessionId: 's', level: 'warn', message: 'a\nb\nc' })])).toEqual([
      '[T] [WARN] [core] [session:s] a',
      'b',
      'c',
    ]);
  });

  it('chooses the refresh mode from visibility, focus and the first load', () => {
    expect(chooseRefreshMode(false, true, false)).toBe('fast');
    expect(chooseRefreshMode(false, true, true)).toBe('active');
    expect(chooseRefreshMode(false, false, true)).toBe('idle');
    expect(chooseRefreshMode(true, true, false)).toBe('idle');
  });
});
