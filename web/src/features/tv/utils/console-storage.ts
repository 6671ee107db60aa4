// The console's keys in the page's local storage: the last device, automatic connection, the
// user's app names and the recording options with their save folder.

import type { LastDevice } from '@/features/tv/types/tv';

export const kStorageKeys = {
  lastDevice: 'tv_last_device',
  autoConnect: 'tv_auto_connect',
  customAppNames: 'customAppNames',
  recordSize: 'record_size',
  recordBitrate: 'record_bitrate',
  recordTimeLimit: 'record_time_limit',
  recordPath: 'screen_record_path',
} as const;

export const kRecordSizes = ['', '1920x1080', '1280x720', '854x480'] as const;
export const kRecordBitrates = [2, 6, 12, 18] as const;
export const kRecordTimeLimits = [10, 30, 60, 180] as const;

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A page without storage keeps the value for this session only.
  }
}

function parseJson(text: string | null): unknown {
  if (text === null) {
    return undefined;
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function readLastDevice(): LastDevice {
  const value = parseJson(read(kStorageKeys.lastDevice));
  if (isObject(value) && typeof value.ip === 'string' && typeof value.port === 'number') {
    return { ip: value.ip, port: value.port };
  }
  return { ip: '', port: 5555 };
}

export function writeLastDevice(device: LastDevice): void {
  write(kStorageKeys.lastDevice, JSON.stringify({ ip: device.ip, port: device.port }));
}

export function readAutoConnect(): boolean {
  return read(kStorageKeys.autoConnect) !== 'false';
}

export function writeAutoConnect(on: boolean): void {
  write(kStorageKeys.autoConnect, on ? 'true' : 'false');
}

export function readCustomAppNames(): Record<string, string> {
  const value = parseJson(read(kStorageKeys.customAppNames));
  if (!isObject(value)) {
    return {};
  }
  const names: Record<string, string> = {};
  for (const [key, name] of Object.entries(value)) {
    if (typeof name === 'string') {
      names[key] = name;
    }
  }
  return names;
}

export function writeCustomAppNames(names: Record<string, string>): void {
  write(kStorageKeys.customAppNames, JSON.stringify(names));
}

export function readRecordSize(): string {
  return read(kStorageKeys.recordSize) ?? '';
}

function readInteger(key: string, fallback: number): number {
  const text = read(key);
  const value = text === null ? Number.NaN : Number.parseInt(text, 10);
  return Number.isNaN(value) ? fallback : value;
}

export function readRecordBitrate(): number {
  return readInteger(kStorageKeys.recordBitrate, 6);
}

export function readRecordTimeLimit(): number {
  return readInteger(kStorageKeys.recordTimeLimit, 180);
}

export function writeRecordOption(
  key:
    | typeof kStorageKeys.recordSize
    | typeof kStorageKeys.recordBitrate
    | typeof kStorageKeys.recordTimeLimit,
  value: string | number,
): void {
  write(key, String(value));
}

// null when the user never picked a folder (the download folder is the default then).
export function readRecordPath(): string | null {
  return read(kStorageKeys.recordPath);
}

export function writeRecordPath(path: string): void {
  write(kStorageKeys.recordPath, path);
}
