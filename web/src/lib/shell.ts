// The desktop shell's facilities (plugin commands): application info, operating system, the
// key-value store, automatic start, dialogs, the opener, window control and the HTTP client
// that runs outside the page's network stack.

import { invoke } from '@/lib/bridge';

export const kStoreFile = 'store.json';

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function appIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}

export function osType(): Promise<string> {
  return invoke<string>('plugin:os|os_type');
}

export function osVersion(): Promise<string> {
  return invoke<string>('plugin:os|version');
}

export function osArch(): Promise<string> {
  return invoke<string>('plugin:os|arch');
}

// store.json: every call opens the file first (load is idempotent in the shell).
async function withStore<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  await invoke('plugin:store|load', { path: kStoreFile });
  return invoke<T>(`plugin:store|${cmd}`, { path: kStoreFile, ...args });
}

export async function storeGet<T>(key: string): Promise<T | undefined> {
  const answer = await withStore<{ value: T | null; exists: boolean }>('get', { key });
  return answer.exists && answer.value !== null ? answer.value : undefined;
}

export async function storeSet(key: string, value: unknown): Promise<void> {
  await withStore('set', { key, value });
}

export async function storeDelete(key: string): Promise<void> {
  await withStore('delete', { key });
}

export async function storeSave(): Promise<void> {
  await withStore('save', {});
}

export function autostartIsEnabled(): Promise<boolean> {
  return invoke<boolean>('plugin:autostart|is_enabled');
}

export async function autostartSet(enabled: boolean): Promise<void> {
  await invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
}

export type DialogFilter = { name: string; extensions: string[] };

export function saveDialog(options: {
  defaultPath?: string;
  filters?: DialogFilter[];
}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', options);
}

// Opens an address or file with the system's default handler.
export async function openExternal(path: string): Promise<void> {
  await invoke('plugin:shell|open', { path });
}

export type WindowCommand =
  'minimize' | 'maximize' | 'unmaximize' | 'close' | 'set_focus' | 'is_maximized' | 'is_visible';

export function windowCall<T = null>(command: WindowCommand, label?: string): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, label === undefined ? {} : { label });
}

export type HttpAnswer = { status: number; statusText: string; body: string };

export function httpFetch(request: {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  // The whole exchange's limit, enforced by the shell.
  timeoutMs?: number;
}): Promise<HttpAnswer> {
  return invoke<HttpAnswer>('plugin:http|fetch', request);
}
