// Usage reports to the maker's usage-tracking service: one JSON request per event from the
// page's own network stack, no queue and no retry; nothing a caller does depends on them.

import { writeLog } from '@/lib/log';
import { md5Hex } from '@/lib/md5';
import { adapterMacs, getLocalMacAddress, getNetworkAdapters } from '@/lib/network-identity';
import { serviceSettings } from '@/lib/service-settings';
import { appIdentifier, osArch, osType, osVersion } from '@/lib/shell';

export const kChannel = 'official';
export type DeviceIdentity = {
  mac: string;
  ovMac: string;
  ovWifiMac: string;
  dnum: string;
  clientType: string;
  channel: string;
};

function randomDeviceUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    return crypto.randomUUID().replaceAll('-', '').slice(0, 12);
  }
  return Array.from({ length: 12 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
}

export async function computeDeviceIdentity(): Promise<DeviceIdentity> {
  let wired: string | undefined;
  let wireless: string | undefined;
  let primary: string | undefined;
  try {
    const macs = adapterMacs(await getNetworkAdapters());
    wired = macs.wired;
    wireless = macs.wireless;
    primary = wired ?? wireless ?? macs.anyMac;
    if (primary === undefined) {
      primary = (await getLocalMacAddress().catch(() => '')) || undefined;
    }
  } catch (error) {
    console.error('[Tracker] Failed to read network adapters:', String(error));
  }
  if (primary === undefined) {
    primary = localStorage.getItem('device_uuid') ?? undefined;
    if (primary === undefined) {
      primary = randomDeviceUuid();
      localStorage.setItem('device_uuid', primary);
    }
  }
  const mac = primary.toLowerCase();
  const ovMac = wired?.toLowerCase() ?? mac;
  const ovWifiMac = wireless?.toLowerCase() ?? mac;
  let anchor = localStorage.getItem('stable_mac_anchor');
  if (anchor === null) {
    anchor = ovMac.replace(/[:.-]/g, '').toLowerCase();
    localStorage.setItem('stable_mac_anchor', anchor);
  }
  const [type, version, arch] = await Promise.all([osType(), osVersion(), osArch()]);
  return {
    mac,
    ovMac,
    ovWifiMac,
    dnum: md5Hex(anchor).toUpperCase(),
    clientType: `Desktop_${type}_${version}_${arch}`,
    channel: kChannel,
  };
}

let identity: Promise<DeviceIdentity> | null = null;

function deviceIdentity(): Promise<DeviceIdentity> {
  identity ??= computeDeviceIdentity().catch((error: unknown) => {
    identity = null;
    throw error;
  });
  return identity;
}

export async function buildTrackBody(action: string, data: Record<string, unknown>) {
  const device = await deviceIdentity();
  const settings = serviceSettings();
  const packagename = await appIdentifier();
  let payload = data;
  if (action === 'ov_open' || action === 'ov_active') {
    payload = {
      ov_mac: device.ovMac,
      ov_wifimac: device.ovWifiMac,
      ov_dnum: device.dnum,
      ov_ovpkg: packagename,
      ov_chcode: kChannel,
      ...data,
    };
  }
  return {
    action,
    developer: { apikey: settings.appKey, secretkey: settings.appSecret, packagename },
    user: {},
    device: {
      mac: device.mac,
      ovMac: device.ovMac,
      ovWifiMac: device.ovWifiMac,
      dnum: device.dnum,
      clientType: device.clientType,
    },
    param: { channelCode: kChannel },
    data: payload,
  };
}

async function sendNow(action: string, data: Record<string, unknown>): Promise<void> {
  try {
    const body = await buildTrackBody(action, data);
    const developer = { apikey: body.developer.apikey, packagename: body.developer.packagename };
    void writeLog(`[Tracker] Sending ${action}: ${JSON.stringify({ ...body, developer })}`);
    const response = await fetch(serviceSettings().trackingUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) {
      void writeLog(`[Tracker] Failed ${action}: ${response.status}`);
      return;
    }
    const reply = (await response.json()) as { code?: unknown };
    if (reply?.code === 0) {
      void writeLog(`[Tracker] Success ${action}: ${JSON.stringify(reply)}`);
    } else {
      void writeLog(`[Tracker] Failed ${action} (Backend Error): ${JSON.stringify(reply)}`);
    }
  } catch (error) {
    void writeLog(`[Tracker] Exception sending ${action}: ${String(error)}`, 'error');
  }
}

// Never fails and need not be awaited.
export function track(action: string, data: Record<string, unknown>): Promise<void> {
  return sendNow(action, data);
}

// Tests only.
export function resetTrackingForTests(): void {
  identity = null;
}

export type UsageEvent = {
  id: string;
  name: string;
  pageId?: string;
  pageName?: string;
  contentId?: string;
  contentName?: string;
  pageSourceId?: string;
  pageSourceName?: string;
  extra?: Record<string, unknown>;
};

const kEventPrefix = 'VELMORA_PC_';

export function normaliseEventId(id: string): string {
  const upper = id.trim().toUpperCase();
  if (upper === '') {
    return kEventPrefix.slice(0, -1);
  }
  return upper.startsWith(kEventPrefix) ? upper : `${kEventPrefix}${upper}`;
}

function eventRecord(event: UsageEvent): Record<string, unknown> {
  return {
    id: normaliseEventId(event.id),
    name: event.name,
    page_id: event.pageId ?? '',
    page_name: event.pageName ?? '',
    content_id: event.contentId ?? '',
    content_name: event.contentName ?? '',
    page_source_id: event.pageSourceId ?? '',
    page_source_name: event.pageSourceName ?? '',
    ...event.extra,
  };
}

// A click ("common_click"); never fails and need not be awaited.
export function reportClick(event: UsageEvent): Promise<void> {
  return sendNow('common_click', eventRecord(event));
}

// An exposure ("common_page_exposure"); never fails and need not be awaited.
export function reportExposure(event: UsageEvent): Promise<void> {
  return sendNow('common_page_exposure', eventRecord(event));
}
