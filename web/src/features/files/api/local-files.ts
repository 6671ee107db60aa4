// The shell's fs plugin, within its scope: a local file's kind and size, and writing bytes.

import { invoke } from '@/lib/bridge';

export type LocalStat = { isFile: boolean; isDirectory: boolean; size: number };

export function statLocal(path: string) {
  return invoke<LocalStat>('plugin:fs|stat', { path });
}

export async function localExists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path });
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const kChunk = 0x8000;
  for (let at = 0; at < bytes.length; at += kChunk) {
    binary += String.fromCharCode(...bytes.subarray(at, at + kChunk));
  }
  return btoa(binary);
}

export async function writeLocalFile(path: string, bytes: Uint8Array): Promise<void> {
  await invoke('plugin:fs|write_file', { path, data: toBase64(bytes), encoding: 'base64' });
}
