// The "webdav" store of this window: the current connection to a peer's WebDAV service, the
// directory shown and the progress of the current upload and download, with the helpers the
// file screens share (root probe, television wake-up, sender headers, upload policies).

import { cancelWebdavDownload } from '@/features/files/api/cancel-webdav-download';
import { cancelWebdavUpload } from '@/features/files/api/cancel-webdav-upload';
import { downloadWebdavRemoteFile } from '@/features/files/api/download-webdav-remote-file';
import { getLocalHostName } from '@/features/files/api/get-local-host-name';
import { getLocalIpForTarget } from '@/features/files/api/get-local-ip-for-target';
import { getLocalMacAddress } from '@/features/files/api/get-local-mac-address';
import { sendCommand } from '@/features/files/api/send-command';
import { uploadWebdavLocalFile } from '@/features/files/api/upload-webdav-local-file';
import { createDavClient, DavHttpError, type DavClient } from '@/features/files/api/webdav-client';
import {
  xhrPut,
  type XhrPutFailure,
  type XhrPutHandle,
} from '@/features/files/api/webdav-xhr-upload';
import type {
  ConnectionTarget,
  DavEntry,
  DownloadRecord,
  ProbeResult,
  StageCallback,
  UploadRecord,
  WakeProbeResult,
  WebdavConfig,
} from '@/features/files/types/webdav';
import { basicAuthorization } from '@/features/files/utils/credentials';
import {
  davChildPath,
  encodeDavUrl,
  localBaseName,
  normalizeDavDir,
  normalizeForCompare,
} from '@/features/files/utils/dav-paths';
import { writeLog, type LogLevel } from '@/lib/log';
import { createStore, useStore } from '@/lib/store';

export const kTvWebdavPort = 5990;
export const kTvRoot = '/ov_files';
export const kManifestName = '.qz_manifest.json';
export const kMetadataTimeoutMs = 8000;
export const kWakePollMs = 1000;
export const kWakeMaxWaitMs = 8000;
export const kWakePorts = [52358, 52359];
export const kTvFilesPackage = 'ov.tv.zuno.myfiles';
export const kLargeUploadBytes = 104_857_600;
export const kVeryLargeUploadBytes = 2_147_483_648;
const kDiagnosisChars = 500;

export const kDefaultAliases: Readonly<Record<string, string>> = {
  videos: '视频',
  images: '图片',
  files: '文件',
  music: '音乐',
  documents: '文档',
};

export type WebdavState = {
  client: DavClient | null;
  isConnected: boolean;
  currentPath: string;
  files: DavEntry[];
  config: WebdavConfig;
  isMockMode: boolean;
  currentDevice: ConnectionTarget | null;
  currentUpload: UploadRecord | null;
  currentDownload: DownloadRecord | null;
};

export function initialWebdavState(): WebdavState {
  return {
    client: null,
    isConnected: false,
    currentPath: '/',
    files: [],
    config: { url: '', username: '', password: '' },
    isMockMode: false,
    currentDevice: null,
    currentUpload: null,
    currentDownload: null,
  };
}

export const webdavStore = createStore<WebdavState>(initialWebdavState());

export function useWebdav(): WebdavState {
  return useStore(webdavStore);
}

function patch(next: Partial<WebdavState>): void {
  webdavStore.set((state) => ({ ...state, ...next }));
}

// "[WebDAV] <step>" (+ details as JSON) to the console and the application log.
export function logWebdav(level: LogLevel, step: string, details?: unknown): void {
  const line = `[WebDAV] ${step}${details === undefined ? '' : ` ${JSON.stringify(details)}`}`;
  if (level === 'error') {
    console.error(line);
  } else if (level === 'warn') {
    console.warn(line);
  } else {
    console.info(line);
  }
  void writeLog(line, level);
}

export class WebdavTimeoutError extends Error {
  readonly timeoutMs: number;

  constructor(operation: string, timeoutMs: number) {
    super(`${operation}超时，请确认目标设备在线且文件服务可访问`);
    this.name = 'WebdavTimeoutError';
    this.timeoutMs = timeoutMs;
  }
}

// Races a metadata request against the time-out; a late answer is dropped, not aborted.
export function withMetadataTimeout<T>(
  request: Promise<T>,
  operation: string,
  details?: unknown,
): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      logWebdav('warn', '[Connect] Metadata operation timed out', {
        operation,
        timeoutMs: kMetadataTimeoutMs,
        details,
      });
      reject(new WebdavTimeoutError(operation, kMetadataTimeoutMs));
    }, kMetadataTimeoutMs);
  });
  request.catch(() => undefined);
  return Promise.race([request, expired]).finally(() => clearTimeout(timer));
}

export function isTvWebdavDevice(target: ConnectionTarget | null | undefined): boolean {
  return target?.deviceType === 'tv' && (target.port ?? kTvWebdavPort) === kTvWebdavPort;
}

export function isTransferServiceRoot(
  dir: string,
  target: ConnectionTarget | null | undefined,
): boolean {
  return (
    (dir === '/VelmoraCast_Files' || dir === '/VelmoraCast_Messages') &&
    target?.deviceType === 'pc' &&
    target.serviceRole === 'file_transfer'
  );
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// A probe refused for want of a login: the failed connect carries it, so that the screens can
// ask for credentials.
function loginRefusal(error: unknown): DavHttpError | undefined {
  return error instanceof DavHttpError && error.status === 401 ? error : undefined;
}

export async function probeWebdavRoot(
  client: DavClient,
  target?: ConnectionTarget | null,
): Promise<ProbeResult> {
  const rootFirst =
    target?.deviceType === 'pc' || (target?.port !== undefined && target.port !== kTvWebdavPort);
  if (rootFirst) {
    try {
      await withMetadataTimeout(client.list('/'), '连接文件服务', { path: '/' });
      return { connected: true, targetRootPath: '/' };
    } catch (error) {
      logWebdav('warn', '[Connect] Root-first probe failed', { error: messageOf(error) });
      return { connected: false, targetRootPath: '', refusal: loginRefusal(error) };
    }
  }
  try {
    await withMetadataTimeout(client.list(kTvRoot), '检查电视文件服务', { path: kTvRoot });
    return { connected: true, targetRootPath: kTvRoot };
  } catch (error) {
    logWebdav('warn', '[Connect] TV root probe failed', { error: messageOf(error) });
  }
  try {
    await withMetadataTimeout(client.list('/'), '连接文件服务', { path: '/' });
    return { connected: true, targetRootPath: '/' };
  } catch (error) {
    logWebdav('error', '[Connect] Root fallback probe failed', { error: messageOf(error) });
    return { connected: false, targetRootPath: '' };
  }
}

// Sends "start_ov" to the television's app on its port, 52358 and 52359; true when any port
// took the command.
export async function wakeTvFileService(
  target: ConnectionTarget | null | undefined,
): Promise<boolean> {
  if (target === null || target === undefined || target.deviceType !== 'tv' || target.ip === '') {
    return false;
  }
  const ports = [...new Set([...(target.port === undefined ? [] : [target.port]), ...kWakePorts])];
  const eventData = {
    action: 'start_ov',
    pkg: kTvFilesPackage,
    from: 'velmora_desktop',
    splash: -1,
  };
  logWebdav('info', '[TVWake] Trying to launch TV quick app for WebDAV', {
    ip: target.ip,
    ports,
    pkg: kTvFilesPackage,
  });
  const sent = await Promise.all(
    ports.map(async (port) => {
      logWebdav('info', '[TVWake] Sending quick app launch command', { ip: target.ip, port });
      try {
        await sendCommand({
          device_ip: target.ip,
          device_port: port,
          event_name: 'start_ov',
          event_data: eventData,
        });
        return true;
      } catch (error) {
        logWebdav('warn', '[TVWake] Failed to send quick app launch command', {
          ip: target.ip,
          port,
          error: messageOf(error),
        });
        return false;
      }
    }),
  );
  return sent.some(Boolean);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitForTvWebdav(
  client: DavClient,
  target: ConnectionTarget,
): Promise<ProbeResult> {
  const attempts = Math.max(1, Math.ceil(kWakeMaxWaitMs / kWakePollMs));
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    await sleep(kWakePollMs);
    logWebdav('info', '[TVWake] Probing WebDAV after quick app launch', { attempt });
    const result = await probeWebdavRoot(client, target);
    if (result.connected) {
      logWebdav('info', '[TVWake] WebDAV is ready after quick app launch', { attempt });
      return result;
    }
  }
  return { connected: false, targetRootPath: '' };
}

export async function connectWithTvWake(
  client: DavClient,
  target: ConnectionTarget | null | undefined,
  onStage?: StageCallback,
): Promise<WakeProbeResult> {
  const tv = isTvWebdavDevice(target);
  onStage?.(tv ? '正在检查电视文件服务...' : '正在连接文件服务...');
  const probe = await probeWebdavRoot(client, target);
  if (probe.connected || !tv || target === null || target === undefined) {
    return { ...probe, tvWakeAttempted: false };
  }
  onStage?.('正在唤起电视端“我的文件”...');
  if (!(await wakeTvFileService(target))) {
    return { connected: false, targetRootPath: '', tvWakeAttempted: false };
  }
  onStage?.('正在等待电视端文件服务启动...');
  logWebdav('info', '[TVWake] Launch command sent, waiting for TV WebDAV readiness', {
    pollMs: kWakePollMs,
    maxWaitMs: kWakeMaxWaitMs,
  });
  return { ...(await waitForTvWebdav(client, target)), tvWakeAttempted: true };
}

function tvUnavailableText(wakeAttempted: boolean): string {
  return wakeAttempted
    ? '电视文件服务暂时不可用，已尝试自动拉起“我的文件”，请稍后重试'
    : '电视文件服务暂时不可用，请确认设备在线后重试';
}

// The headers that identify this computer to a peer; a failing or empty answer is left out.
export async function buildSenderHeaders(
  ip: string | null | undefined,
): Promise<Record<string, string>> {
  const ask = async (name: string, call: () => Promise<string>) => {
    try {
      const value = await call();
      return typeof value === 'string' && value !== '' ? ([name, value] as const) : null;
    } catch {
      return null;
    }
  };
  const answers = await Promise.all([
    Promise.resolve(['X-QZC-Device-Type', 'pc'] as const),
    ask('X-QZC-Sender-Ip', () => getLocalIpForTarget(ip === undefined || ip === '' ? null : ip)),
    ask('X-QZC-Device-Name', getLocalHostName),
    ask('X-QZC-Device-Id', getLocalMacAddress),
  ]);
  const headers: Record<string, string> = {};
  for (const answer of answers) {
    if (answer !== null) {
      headers[answer[0]] = answer[1];
    }
  }
  return headers;
}

export type UploadSizePolicy = { timeoutMs: number; large: boolean; reason: string | null };

export function uploadSizePolicy(size: number): UploadSizePolicy {
  if (size > kVeryLargeUploadBytes) {
    return {
      timeoutMs: 6 * 3600_000,
      large: true,
      reason: '超大文件上传时间较长，请保持程序前台并耐心等待',
    };
  }
  if (size > kLargeUploadBytes) {
    return { timeoutMs: 60 * 60_000, large: true, reason: '大文件上传可能较慢，请耐心等待' };
  }
  return { timeoutMs: 10 * 60_000, large: false, reason: null };
}

export function uploadErrorText(status: number, statusText = ''): string {
  const line = `HTTP ${status}${statusText === '' ? '' : ` ${statusText}`}`;
  switch (status) {
    case 0:
      return '上传请求失败：目标设备未正常响应，或连接被中断';
    case 401:
      return '上传失败：目标设备要求身份验证';
    case 403:
      return '上传失败：目标设备拒绝访问当前目录';
    case 404:
      return '上传失败：目标目录不存在';
    case 405:
      return '上传失败：目标设备不支持当前上传方式';
    case 409:
      return '上传失败：目标目录状态异常，请先确认目录是否存在';
    default:
      return status >= 500 ? `上传失败：目标设备异常（${line}）` : `上传失败：${line}`;
  }
}

// Drops dot entries, the listed directory itself and a child directory named like the listed
// directory's last segment, and gives each entry its alias.
export function filterListing(
  entries: DavEntry[],
  listedPath: string,
  aliases: Readonly<Record<string, string>>,
): DavEntry[] {
  const listed = normalizeForCompare(listedPath);
  const nested = listed !== '' && listed !== '/';
  const lastSegment = listed.slice(listed.lastIndexOf('/') + 1);
  // One pass: a folder may hold 10,000 entries. An entry without an alias is kept as it is, not
  // copied; only an aliased one is a new record.
  const shown: DavEntry[] = [];
  for (const entry of entries) {
    const { basename } = entry;
    if (
      basename.startsWith('.') ||
      normalizeForCompare(entry.filename) === listed ||
      (nested && entry.type === 'directory' && basename === lastSegment)
    ) {
      continue;
    }
    // Own names only: a file called "constructor" has no alias.
    const alias = Object.hasOwn(aliases, basename) ? aliases[basename] : undefined;
    if (alias === undefined && entry.alias === undefined) {
      shown.push(entry);
    } else {
      const { filename, type, size, lastmod, etag } = entry;
      const plain: DavEntry = { basename, filename, type, size, lastmod, etag };
      if (alias !== undefined) {
        plain.alias = alias;
      }
      shown.push(plain);
    }
  }
  return shown;
}

function manifestPath(dir: string): string {
  return dir.endsWith('/') ? `${dir}${kManifestName}` : `${dir}/${kManifestName}`;
}

async function aliasesFor(client: DavClient, path: string, entries: DavEntry[]) {
  const aliases: Record<string, string> =
    path === '/' || path === kTvRoot ? { ...kDefaultAliases } : {};
  if (!entries.some((entry) => entry.basename === kManifestName)) {
    return aliases;
  }
  try {
    const manifest: unknown = JSON.parse(await client.getText(manifestPath(path)));
    const files = (manifest as { files?: unknown } | null)?.files;
    if (files !== null && typeof files === 'object') {
      for (const [name, alias] of Object.entries(files as Record<string, unknown>)) {
        if (typeof alias === 'string') {
          aliases[name] = alias;
        }
      }
    }
  } catch (error) {
    console.warn('[WebDAV] manifest unreadable', messageOf(error));
  }
  return aliases;
}

function mockEntry(dir: string, name: string, type: DavEntry['type'], size: number): DavEntry {
  const alias = dir === kTvRoot ? kDefaultAliases[name] : undefined;
  const entry: DavEntry = {
    basename: name,
    filename: davChildPath(dir, name),
    type,
    size,
    lastmod: new Date().toUTCString(),
    etag: 'mock',
  };
  return alias === undefined ? entry : { ...entry, alias };
}

export function mockListing(path?: string): DavEntry[] {
  if (path === undefined || path === kTvRoot) {
    return [
      mockEntry(kTvRoot, 'videos', 'directory', 0),
      mockEntry(kTvRoot, 'images', 'directory', 0),
      mockEntry(kTvRoot, 'documents', 'directory', 0),
      mockEntry(kTvRoot, 'music', 'directory', 0),
      mockEntry(kTvRoot, 'test_video.mp4', 'file', 52_428_800),
      mockEntry(kTvRoot, 'vacation.jpg', 'file', 2_097_152),
      mockEntry(kTvRoot, 'project_plan.pdf', 'file', 512_000),
    ];
  }
  return [
    mockEntry(path, 'mock_sub_file_1.txt', 'file', 1024),
    mockEntry(path, 'mock_sub_file_2.jpg', 'file', 2048),
  ];
}

async function fetchFiles(path?: string): Promise<void> {
  const state = webdavStore.get();
  if (state.isMockMode) {
    patch({ files: mockListing(path), ...(path === undefined ? {} : { currentPath: path }) });
    return;
  }
  const client = state.client;
  if (client === null) {
    console.warn('[WebDAV] fetchFiles without a client');
    return;
  }
  const listed = path ?? state.currentPath;
  const entries = await withMetadataTimeout(client.list(listed), '读取远程目录', { path: listed });
  const aliases = await aliasesFor(client, listed, entries);
  patch({
    files: filterListing(entries, listed, aliases),
    ...(path === undefined ? {} : { currentPath: path }),
  });
}

async function changeDirectory(path: string): Promise<void> {
  if (!path.startsWith('/')) {
    return;
  }
  const state = webdavStore.get();
  if (state.isMockMode) {
    await fetchFiles(path);
    return;
  }
  if (state.client === null) {
    return;
  }
  await withMetadataTimeout(state.client.list(path), '切换目录', { path });
  patch({ currentPath: path });
  await fetchFiles();
}

async function connect(
  config: WebdavConfig,
  target?: ConnectionTarget | null,
  onStage?: StageCallback,
): Promise<true> {
  logWebdav('info', '[Connect] Connecting to device', { url: config.url, target });
  const before = webdavStore.get();
  const saved = {
    client: before.client,
    isConnected: before.isConnected,
    config: before.config,
    currentDevice: before.currentDevice,
    currentPath: before.currentPath,
  };
  const client = createDavClient(config.url, {
    ...(config.username === '' ? {} : { username: config.username }),
    ...(config.password === '' ? {} : { password: config.password }),
  });
  const stage: StageCallback = (text) => {
    onStage?.(text);
    const upload = webdavStore.get().currentUpload;
    if (upload !== null) {
      patch({ currentUpload: { ...upload, status: 'uploading', message: text } });
    }
  };
  try {
    const result = await connectWithTvWake(client, target, stage);
    if (!result.connected && result.refusal !== undefined) {
      throw result.refusal;
    }
    if (!result.connected) {
      throw new Error(
        isTvWebdavDevice(target)
          ? tvUnavailableText(result.tvWakeAttempted)
          : '请检查设备是否在线，电视设备需打开Velmora投屏->我的文件',
      );
    }
    patch({
      client,
      config,
      currentPath: result.targetRootPath,
      isConnected: true,
      ...(target === null || target === undefined ? {} : { currentDevice: target }),
    });
    try {
      await fetchFiles();
    } catch (error) {
      if (webdavStore.get().currentUpload !== null && target?.deviceType === 'pc') {
        logWebdav('warn', '[Connect] Initial directory fetch failed', { error: messageOf(error) });
      } else {
        throw error;
      }
    }
    return true;
  } catch (error) {
    logWebdav('error', '[Connect] Device connection failed', { error: messageOf(error) });
    patch({ ...saved, isConnected: saved.isConnected && saved.client !== null });
    throw error;
  }
}

async function createDirectory(name: string): Promise<void> {
  const { client, currentPath } = webdavStore.get();
  if (client === null) {
    return;
  }
  const path = davChildPath(currentPath, name);
  await withMetadataTimeout(client.mkcol(path), '创建远程目录', { path });
  await fetchFiles();
}

async function createFile(name: string, content = ''): Promise<void> {
  const { client, currentPath } = webdavStore.get();
  if (client === null) {
    return;
  }
  await client.put(davChildPath(currentPath, name), content, {
    'Content-Type': 'text/plain; charset=utf-8',
  });
  await fetchFiles();
}

async function deleteFile(name: string): Promise<void> {
  const { client, currentPath } = webdavStore.get();
  if (client === null) {
    return;
  }
  await client.remove(davChildPath(currentPath, name));
  await fetchFiles();
}

async function moveFile(oldName: string, newName: string): Promise<void> {
  const { client, currentPath } = webdavStore.get();
  if (client === null) {
    return;
  }
  await client.move(davChildPath(currentPath, oldName), davChildPath(currentPath, newName));
  await fetchFiles();
}

async function downloadFile(name: string): Promise<Uint8Array | undefined> {
  const { client, currentPath } = webdavStore.get();
  if (client === null) {
    return undefined;
  }
  return client.getBytes(davChildPath(currentPath, name));
}

function nullWhenEmpty(text: string): string | null {
  return text === '' ? null : text;
}

async function downloadRemoteFile(
  name: string,
  savePath: string,
  expectedSize = 0,
  sourceDir?: string,
): Promise<void> {
  const { client, config, currentPath } = webdavStore.get();
  if (client === null) {
    return;
  }
  const davPath = davChildPath(sourceDir ?? currentPath, name);
  const downloadUrl = encodeDavUrl(config.url, davPath);
  const started = Date.now();
  logWebdav('info', '[NativeDownload] Starting remote file download', { downloadUrl, savePath });
  try {
    await downloadWebdavRemoteFile({
      downloadUrl,
      savePath,
      expectedFileSize: expectedSize,
      username: nullWhenEmpty(config.username),
      password: nullWhenEmpty(config.password),
    });
    logWebdav('info', '[NativeDownload] Download completed', {
      downloadUrl,
      elapsedMs: Date.now() - started,
    });
  } catch (error) {
    logWebdav('error', '[NativeDownload] Download failed', {
      downloadUrl,
      error: messageOf(error),
    });
    throw new Error(messageOf(error));
  }
}

async function ensureParents(client: DavClient, dir: string, timed: boolean): Promise<void> {
  const create = client.mkcol(dir, { parents: true });
  if (!timed) {
    await create.catch(() => undefined);
    return;
  }
  try {
    await withMetadataTimeout(create, '创建上传目录', { path: dir });
  } catch (error) {
    if (error instanceof WebdavTimeoutError) {
      throw error;
    }
  }
}

async function uploadLocalFileToDirectory(localPath: string, directory: string): Promise<void> {
  const initial = webdavStore.get();
  if (initial.client === null) {
    return;
  }
  const name = localBaseName(localPath);
  const dir = normalizeDavDir(directory);
  const uploadUrl = encodeDavUrl(initial.config.url, davChildPath(dir, name));
  const headers = await buildSenderHeaders(initial.currentDevice?.ip);
  logWebdav('info', '[NativeUpload] Starting local file upload', { localPath, uploadUrl });
  try {
    const device = initial.currentDevice;
    if (isTvWebdavDevice(device)) {
      const result = await connectWithTvWake(initial.client, device, (stage) => {
        patch({
          currentUpload: {
            fileName: name,
            fileSize: webdavStore.get().currentUpload?.fileSize ?? 0,
            uploadedBytes: 0,
            progress: 0,
            status: 'uploading',
            message: stage,
          },
        });
      });
      if (!result.connected) {
        throw new Error(tvUnavailableText(result.tvWakeAttempted));
      }
    }
    if (dir !== '/' && !isTransferServiceRoot(dir, device)) {
      await ensureParents(initial.client, dir, true);
    }
    const { config } = webdavStore.get();
    await uploadWebdavLocalFile({
      localPath,
      uploadUrl,
      username: nullWhenEmpty(config.username),
      password: nullWhenEmpty(config.password),
      headers,
    });
    logWebdav('info', '[NativeUpload] Upload completed', { localPath, uploadUrl });
  } catch (error) {
    logWebdav('error', '[NativeUpload] Upload failed', { localPath, error: messageOf(error) });
    throw new Error(messageOf(error));
  }
  try {
    await fetchFiles();
  } catch (error) {
    logWebdav('warn', '[NativeUpload] Post-upload refresh skipped', { error: messageOf(error) });
  }
}

let inPageUpload: XhrPutHandle | null = null;

function xhrFailureText(failure: unknown): string {
  const known = failure as XhrPutFailure;
  switch (known?.kind) {
    case 'abort':
      return '上传已取消';
    case 'timeout':
      return `上传超时：${known.elapsedMs}ms 未完成`;
    case 'network':
      return uploadErrorText(0);
    default:
      return messageOf(failure);
  }
}

async function uploadFileToDirectory(file: File, directory: string): Promise<void> {
  const initial = webdavStore.get();
  if (initial.client === null) {
    return;
  }
  const dir = normalizeDavDir(directory);
  const davPath = davChildPath(dir, file.name);
  const policy = uploadSizePolicy(file.size);
  const senderHeaders = await buildSenderHeaders(initial.currentDevice?.ip);
  if (dir !== '/') {
    await ensureParents(initial.client, dir, false);
  }
  const { config } = webdavStore.get();
  const headers: Record<string, string> = {
    'Content-Type': 'application/octet-stream',
    ...senderHeaders,
    ...(config.username === ''
      ? {}
      : { Authorization: basicAuthorization(config.username, config.password) }),
  };
  const largeMessage = policy.large ? '大文件上传可能较慢，请耐心等待' : '正在上传...';
  patch({
    currentUpload: {
      fileName: file.name,
      fileSize: file.size,
      uploadedBytes: 0,
      progress: 0,
      status: 'uploading',
      message: policy.reason ?? '正在上传...',
    },
  });
  logWebdav('info', '[Upload] Starting upload', { name: file.name, size: file.size, davPath });
  let loggedProgress = -10;
  const handle = xhrPut({
    url: encodeDavUrl(config.url, davPath),
    body: file,
    headers,
    timeoutMs: policy.timeoutMs,
    onProgress: (sent, reported) => {
      const total = reported ?? file.size;
      const progress = total === 0 ? 0 : Math.min(100, Math.round((sent / total) * 100));
      const record = webdavStore.get().currentUpload;
      patch({
        currentUpload: {
          fileName: file.name,
          fileSize: file.size,
          status: 'uploading',
          ...record,
          uploadedBytes: sent,
          progress,
          message: largeMessage,
        },
      });
      if (progress >= loggedProgress + 10 || (progress === 100 && loggedProgress !== 100)) {
        loggedProgress = progress;
        logWebdav('info', '[Upload] Progress update', { name: file.name, progress });
      }
    },
  });
  inPageUpload = handle;
  try {
    const answer = await handle.done.catch((failure: unknown) => {
      throw new Error(xhrFailureText(failure));
    });
    if (answer.status >= 400 || answer.status === 0) {
      const body = answer.body.slice(0, kDiagnosisChars);
      throw new Error(
        `${uploadErrorText(answer.status, answer.statusText)}${body === '' ? '' : `，详情：${body}`}`,
      );
    }
  } catch (error) {
    const message = messageOf(error);
    const record = webdavStore.get().currentUpload;
    patch({
      currentUpload: {
        fileName: file.name,
        fileSize: file.size,
        uploadedBytes: record?.uploadedBytes ?? 0,
        progress: record?.progress ?? 0,
        status: 'error',
        message,
      },
    });
    logWebdav('error', '[Upload] Failed to upload file', { name: file.name, error: message });
    throw new Error(message);
  } finally {
    if (inPageUpload === handle) {
      inPageUpload = null;
    }
  }
  patch({
    currentUpload: {
      fileName: file.name,
      fileSize: file.size,
      uploadedBytes: file.size,
      progress: 100,
      status: 'success',
      message: '上传完成',
    },
  });
  await fetchFiles().catch(() => undefined);
}

function cancelCurrentUpload(): Promise<void> {
  inPageUpload?.abort();
  return cancelWebdavUpload()
    .catch(() => null)
    .then(() => patch({ currentUpload: null }));
}

async function cancelCurrentDownload(): Promise<void> {
  await cancelWebdavDownload().catch(() => null);
}

async function setMockMode(on: boolean): Promise<void> {
  if (on) {
    patch({ isMockMode: true, isConnected: true, files: mockListing() });
    return;
  }
  const connected = webdavStore.get().client !== null;
  patch({ isMockMode: false, files: [], isConnected: connected });
  if (connected) {
    await fetchFiles();
  }
}

export const webdavActions = {
  connect,
  fetchFiles,
  changeDirectory,
  createDirectory,
  createFile,
  deleteFile,
  moveFile,
  downloadFile,
  downloadRemoteFile,
  uploadFile: (file: File) => uploadFileToDirectory(file, webdavStore.get().currentPath),
  uploadFileToDirectory,
  uploadLocalFile: (localPath: string) =>
    uploadLocalFileToDirectory(localPath, webdavStore.get().currentPath),
  uploadLocalFileToDirectory,
  setUploadState: (record: UploadRecord | null) => patch({ currentUpload: record }),
  clearUploadState: () => patch({ currentUpload: null }),
  setDownloadState: (record: DownloadRecord | null) => patch({ currentDownload: record }),
  clearDownloadState: () => patch({ currentDownload: null }),
  cancelCurrentUpload,
  cancelCurrentDownload,
  setMockMode,
  reset: () => webdavStore.set(initialWebdavState()),
};

export type WebdavActions = typeof webdavActions;
