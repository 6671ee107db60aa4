// What the media library screen derives from the back end's answers: the adapter order and
// choice, the service address, the status check's effect on the form and the start request.

import type { NetworkAdapterInfo } from '@/lib/network-identity';

export type MediaAdapter = NetworkAdapterInfo & { speed?: string | null };

export type MediaStats = {
  videos: number;
  music: number;
  images: number;
  documents: number;
  total_size: string;
};

export type MediaServerStatus = {
  path: string;
  port: number;
  username: string | null;
  password: string | null;
  stats: MediaStats;
  auto_start?: boolean;
};

export const kLastAdapterKey = 'last_network_adapter_id';
export const kLastMediaPathKey = 'last_media_path';
export const kDefaultPort = '8296';
export const kDefaultUser = 'qz';

export const kEmptyStats: MediaStats = {
  videos: 0,
  music: 0,
  images: 0,
  documents: 0,
  total_size: '0 B',
};

const typeRank = (type: string) => (type === 'ethernet' ? 0 : type === 'wifi' ? 1 : 2);

// Ethernet first, Wi-Fi second, the rest after; the listing's order within a group.
export function sortAdapters<T extends { type: string }>(adapters: readonly T[]): T[] {
  return adapters
    .map((adapter, index) => ({ adapter, index }))
    .sort((a, b) => typeRank(a.adapter.type) - typeRank(b.adapter.type) || a.index - b.index)
    .map(({ adapter }) => adapter);
}

// The saved adapter when it is still listed, else the one carrying the local address, else the
// first; the chosen adapter's address becomes the local one.
export function chooseAdapter(
  sorted: readonly MediaAdapter[],
  savedId: string | undefined,
  localIp: string,
): { selectedId: string; localIp: string } {
  const chosen =
    sorted.find((adapter) => savedId !== undefined && savedId !== '' && adapter.id === savedId) ??
    sorted.find((adapter) => adapter.ip === localIp) ??
    sorted[0];
  if (chosen === undefined) {
    return { selectedId: '', localIp };
  }
  return { selectedId: chosen.id, localIp: chosen.ip };
}

export function serviceAddress(localIp: string, portText: string): string {
  return `http://${localIp}:${portText}`;
}

export type MediaForm = {
  running: boolean;
  path: string;
  portText: string;
  authOn: boolean;
  username: string;
  password: string;
  stats: MediaStats;
};

// A status answer takes over the form (empty texts keep the form's); null marks it stopped.
export function formFromStatus(form: MediaForm, status: MediaServerStatus | null): MediaForm {
  if (status === null) {
    return { ...form, running: false };
  }
  return {
    running: true,
    path: status.path !== '' ? status.path : form.path,
    portText: String(status.port),
    authOn: status.username !== null && status.username !== '',
    username: status.username ? status.username : form.username,
    password: status.password ? status.password : form.password,
    stats: status.stats,
  };
}

export type StartRequest = {
  path: string;
  port: number;
  username: string | null;
  password: string | null;
};

// The credentials travel only while authentication is on; a port text that is no number
// becomes NaN, which the bridge sends as null and the command refuses.
export function startRequest(form: MediaForm): StartRequest | null {
  if (form.path === '') {
    return null;
  }
  return {
    path: form.path,
    port: Number.parseInt(form.portText, 10),
    username: form.authOn ? form.username : null,
    password: form.authOn ? form.password : null,
  };
}
