// The commands of the file-transfer screen: the local transfer server and its records, the
// receiving switch, local files and the clipboard's file paths, and the file browser window.

import type {
  DiscoveredTransferDevice,
  IncomingFileTransferRecord,
} from '@/features/files/utils/file-transfer-model';
import { invoke } from '@/lib/bridge';

export type TransferServiceInfo = { path: string; port: number; ip: string; serviceRole: string };

export function checkTransferServerStatus() {
  return invoke<TransferServiceInfo | null>('check_transfer_server_status');
}

export function ensureTransferServerStarted() {
  return invoke<TransferServiceInfo>('ensure_transfer_server_started');
}

export function loadIncomingFileTransferRecords() {
  return invoke<IncomingFileTransferRecord[]>('load_incoming_file_transfer_records');
}

export function removeIncomingFileTransferRecord(recordId: string) {
  return invoke<null>('remove_incoming_file_transfer_record', { recordId });
}

export function getTransferReceiveEnabled() {
  return invoke<boolean>('get_transfer_receive_enabled');
}

export function searchTransferDevices(knownIp: string | null) {
  return invoke<DiscoveredTransferDevice[]>('search_devices', { mode: 'file_transfer', knownIp });
}

export function readClipboardFilePaths() {
  return invoke<string[]>('read_clipboard_file_paths');
}

export async function readLocalFileBytes(path: string): Promise<Uint8Array> {
  return Uint8Array.from(await invoke<number[]>('read_local_file_bytes', { path }));
}

export function deleteLocalFile(path: string) {
  return invoke<null>('delete_local_file', { path });
}

export function createFileBrowserWindow(payload: string | null) {
  return invoke<null>('create_file_browser_window', { payload });
}

export function appDataDir() {
  return invoke<string>('plugin:path|app_data_dir');
}

export function appLocalDataDir() {
  return invoke<string>('plugin:path|app_local_data_dir');
}

export function homeDir() {
  return invoke<string>('plugin:path|home_dir');
}

export function downloadDir() {
  return invoke<string>('plugin:path|download_dir');
}

export async function readScopedFile(path: string): Promise<Uint8Array> {
  return Uint8Array.from(await invoke<number[]>('plugin:fs|read_file', { path }));
}

export async function makeLocalDir(path: string): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, recursive: true });
}

export async function writeLocalText(path: string, contents: string): Promise<void> {
  await invoke('plugin:fs|write_text_file', { path, contents });
}
