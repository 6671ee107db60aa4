// Sending on the file-transfer screen: the connection to the selected device, the outbox and
// text-file copies in the local data folder, and one message's upload through the "webdav"
// store's native upload.

import {
  appLocalDataDir,
  makeLocalDir,
  writeLocalText,
} from '@/features/files/api/file-transfer-commands';
import { writeLocalFile } from '@/features/files/api/local-files';
import { fileTransferActions } from '@/features/files/stores/file-transfer-store';
import { webdavActions, webdavStore } from '@/features/files/stores/webdav-store';
import {
  outboxFileName,
  outboxFolderName,
  randomBase36,
  remotePathIn,
  textFileName,
} from '@/features/files/utils/file-transfer-format';
import {
  deviceKind,
  kTvPort,
  type TransferDevice,
  type TransferMessage,
} from '@/features/files/utils/file-transfer-model';
import { writeLog, type LogLevel } from '@/lib/log';

export function logTransfer(level: LogLevel, text: string, details?: unknown): void {
  const line = `[FileTransfer] ${text}${details === undefined ? '' : ` ${JSON.stringify(details)}`}`;
  void writeLog(line, level);
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function ensureDeviceConnected(device: TransferDevice | undefined): Promise<void> {
  if (device === undefined) {
    throw new Error('请先选择设备');
  }
  if (!(device.port > 0)) {
    throw new Error('当前设备没有可用端口，请先扫描设备后再发送');
  }
  const kind = deviceKind(device);
  const root = kind === 'tv' ? '/ov_files' : '/';
  const url = `http://${device.ip}:${device.port}`;
  const state = webdavStore.get();
  const current = state.currentDevice;
  if (
    state.isConnected &&
    current !== null &&
    current.ip === device.ip &&
    (current.port ?? kTvPort) === device.port &&
    current.deviceType === kind &&
    state.currentPath === root
  ) {
    logTransfer('info', 'reuse existing webdav connection', { url });
    return;
  }
  logTransfer('info', 'ensure device connected', { url, kind });
  try {
    await webdavActions.connect(
      { url, username: device.username ?? '', password: device.password ?? '' },
      {
        name: device.name,
        ip: device.ip,
        port: device.port,
        deviceType: kind,
        ...(device.serviceRole === undefined ? {} : { serviceRole: device.serviceRole }),
      },
    );
    logTransfer('info', 'webdav connect succeeded', { url });
  } catch (error) {
    logTransfer('error', 'webdav connect failed', { url, error: messageOf(error) });
    throw error;
  }
}

// A page file copied to "file-transfer-outbox/<ms>-<random>/<safe name>"; answers its path.
export async function storeInOutbox(file: File): Promise<string> {
  const now = Date.now();
  const base = (await appLocalDataDir()).replace(/\/+$/, '');
  const folder = `${base}/file-transfer-outbox/${outboxFolderName(now, randomBase36(6))}`;
  await makeLocalDir(folder);
  const path = `${folder}/${outboxFileName(file.name, now)}`;
  await writeLocalFile(path, new Uint8Array(await file.arrayBuffer()));
  return path;
}

// A text written as UTF-8 to "file-transfer-text/<date time>.txt".
export async function storeTextFile(
  text: string,
): Promise<{ path: string; name: string; size: number }> {
  const base = (await appLocalDataDir()).replace(/\/+$/, '');
  const folder = `${base}/file-transfer-text`;
  await makeLocalDir(folder);
  const name = textFileName(new Date());
  const path = `${folder}/${name}`;
  await writeLocalText(path, text);
  return { path, name, size: new TextEncoder().encode(text).length };
}

export type ActiveUpload = { conversationId: string; messageId: string };

// Steps 4 to 6 of a send for a message that exists: uploading, connect, upload, outcome.
export async function uploadMessage(
  device: TransferDevice,
  conversationId: string,
  message: TransferMessage,
  directory: string,
  setActive: (active: ActiveUpload | null) => void,
  texts: { prepare: string; succeeded: string; failed: string },
): Promise<boolean> {
  const remotePath = remotePathIn(directory, message.fileName);
  const localPath = message.localPath ?? '';
  setActive({ conversationId, messageId: message.id });
  await fileTransferActions.updateMessageStatus(conversationId, message.id, {
    status: 'uploading',
    progress: 0,
    remotePath,
    error: undefined,
  });
  webdavActions.setUploadState({
    fileName: message.fileName,
    fileSize: message.fileSize ?? 0,
    uploadedBytes: 0,
    progress: 0,
    status: 'uploading',
    message: deviceKind(device) === 'tv' ? '正在检查电视文件服务...' : '正在连接文件服务...',
  });
  logTransfer('info', texts.prepare, { localPath, directory, remotePath });
  try {
    await ensureDeviceConnected(device);
    await webdavActions.uploadLocalFileToDirectory(localPath, directory);
    await fileTransferActions.updateMessageStatus(conversationId, message.id, {
      status: 'success',
      progress: 100,
    });
    logTransfer('info', texts.succeeded, { remotePath });
    return true;
  } catch (error) {
    const text = messageOf(error);
    await fileTransferActions.updateMessageStatus(conversationId, message.id, {
      status: text.includes('取消') ? 'cancelled' : 'failed',
      progress: webdavStore.get().currentUpload?.progress ?? 0,
      error: text,
    });
    logTransfer('error', texts.failed, { remotePath, error: text });
    return false;
  } finally {
    setActive(null);
    webdavActions.clearUploadState();
  }
}
