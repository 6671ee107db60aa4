// The devices connected to ("webdav_history") and the last scan ("webdav_last_scan") in
// store.json.

import {
  kHistoryKey,
  kLastScanKey,
  withHistoryEntry,
  type WebdavDevice,
} from '@/features/files/utils/device-list';
import { storeGet, storeSave, storeSet } from '@/lib/shell';

export async function readHistory(): Promise<WebdavDevice[]> {
  const stored = await storeGet<WebdavDevice[]>(kHistoryKey).catch(() => undefined);
  return Array.isArray(stored) ? stored : [];
}

export async function writeHistory(history: WebdavDevice[]): Promise<void> {
  await storeSet(kHistoryKey, history);
  await storeSave();
}

export async function rememberDevice(device: WebdavDevice): Promise<WebdavDevice[]> {
  const next = withHistoryEntry(await readHistory(), device);
  await writeHistory(next);
  return next;
}

export async function readLastScan(): Promise<WebdavDevice[]> {
  const stored = await storeGet<WebdavDevice[]>(kLastScanKey).catch(() => undefined);
  return Array.isArray(stored)
    ? stored.map((device) => ({ ...device, port: device.port || 5990 }))
    : [];
}

export async function writeLastScan(devices: WebdavDevice[]): Promise<void> {
  await storeSet(kLastScanKey, devices);
  await storeSave();
}
