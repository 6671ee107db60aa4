// The file-transfer screen's texts and paths: size texts, time lines, target folders on the
// peer, outbox and text-file names, preview MIME types and which local paths may be acted on.

import {
  extensionOf,
  type FileType,
  type MessageKind,
  type TransferMessage,
} from '@/features/files/utils/file-transfer-model';

export const kTimeGapMs = 300_000;
export const kNearBottomPx = 120;
export const kRescanDebounceMs = 1200;
export const kAdapterPollMs = 10_000;
export const kTvRefusal = 'TV 设备暂不支持该文件类型';

const kSizeUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

export function transferSizeText(size: number | undefined): string {
  if (size === undefined || size <= 0) {
    return '';
  }
  let value = size;
  let unit = 0;
  while (value >= 1024 && unit < kSizeUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value < 10 && unit > 0 ? 1 : 0;
  return `${value.toFixed(digits)} ${kSizeUnits[unit]}`;
}

function sameDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

// Whether a time line stands before `message` given the one before it.
export function needsTimeLine(
  message: TransferMessage,
  previous: TransferMessage | undefined,
): boolean {
  if (previous === undefined) {
    return true;
  }
  const at = new Date(message.createdAt);
  const before = new Date(previous.createdAt);
  return !sameDay(at, before) || at.getTime() - before.getTime() >= kTimeGapMs;
}

export function timeLineText(iso: string, now: Date = new Date()): string {
  const at = new Date(iso);
  const options: Intl.DateTimeFormatOptions = {
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  };
  if (at.getFullYear() !== now.getFullYear()) {
    options.year = 'numeric';
  }
  return at.toLocaleString('zh-CN', options);
}

export function messageTimeText(iso: string): string {
  return new Date(iso).toLocaleTimeString('zh-CN', {
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  });
}

// The peer's folder for a file or a text: a television sorts by type below /ov_files.
export function targetDirectory(kind: string, type: FileType, messageKind: MessageKind): string {
  if (kind !== 'tv') {
    return messageKind === 'text' ? '/VelmoraCast_Messages' : '/VelmoraCast_Files';
  }
  if (messageKind === 'text') {
    return '/ov_files/files';
  }
  return type === 'image'
    ? '/ov_files/images'
    : type === 'video'
      ? '/ov_files/videos'
      : '/ov_files/files';
}

export function remotePathIn(directory: string, name: string): string {
  return directory === '/' ? `/${name}` : `${directory}/${name}`;
}

// eslint-disable-next-line no-control-regex
const kUnsafeNameChars = /[<>:"/\\|?*\u0000-\u001f]/g;

export function outboxFileName(name: string, nowMs: number): string {
  return name === '' ? `file-${nowMs}` : name.replace(kUnsafeNameChars, '_');
}

export function randomBase36(length: number): string {
  let text = '';
  while (text.length < length) {
    text += Math.random().toString(36).slice(2);
  }
  return text.slice(0, length);
}

export function outboxFolderName(nowMs: number, random: string): string {
  return `${nowMs}-${random}`;
}

function two(value: number): string {
  return String(value).padStart(2, '0');
}

// "2026-03-04 05-06-07.txt" in local time.
export function textFileName(at: Date): string {
  const date = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  const time = `${two(at.getHours())}-${two(at.getMinutes())}-${two(at.getSeconds())}`;
  return `${date} ${time}.txt`;
}

const kMimeTypes: Record<FileType, Record<string, string>> = {
  image: {
    png: 'image/png',
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    gif: 'image/gif',
    webp: 'image/webp',
    bmp: 'image/bmp',
    svg: 'image/svg+xml',
  },
  video: {
    mp4: 'video/mp4',
    m4v: 'video/mp4',
    webm: 'video/webm',
    ogg: 'video/ogg',
    mov: 'video/quicktime',
    avi: 'video/x-msvideo',
    wmv: 'video/x-ms-wmv',
    mkv: 'video/x-matroska',
  },
  audio: {
    mp3: 'audio/mpeg',
    wav: 'audio/wav',
    flac: 'audio/flac',
    m4a: 'audio/mp4',
    aac: 'audio/aac',
    opus: 'audio/ogg',
    ogg: 'audio/ogg',
    wma: 'audio/x-ms-wma',
  },
  unsupported: {},
  file: {},
};

export function previewMimeType(type: FileType, name: string): string | null {
  if (type !== 'image' && type !== 'video' && type !== 'audio') {
    return null;
  }
  return kMimeTypes[type][extensionOf(name)] ?? `${type}/*`;
}

const kTransferFolders =
  /^\/(VelmoraCast_Files|\.qz_file_transfer_inbox|VelmoraCast_Messages|\.qz_text_messages)(\/|$)/;

// An absolute local path, not a path relative to the transfer folders.
export function hasLocalFile(message: Pick<TransferMessage, 'localPath'>): boolean {
  const path = message.localPath ?? '';
  if (path.startsWith('./') || kTransferFolders.test(path)) {
    return false;
  }
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('/');
}

// The upload stage shown under the active message; routine progress texts are not.
export function uploadHint(message: string | undefined): string | null {
  if (
    message === undefined ||
    message === '' ||
    message === '正在上传...' ||
    message.includes('大文件上传') ||
    message.includes('超大文件')
  ) {
    return null;
  }
  return message;
}

// The local-file address of the shell ("velmora-file://localhost/<encoded path>"); the test
// harness serves the same scope below its own origin.
export function localFileAddress(path: string, harness: boolean): string {
  const encoded = path
    .split('/')
    .map((segment) => encodeURIComponent(segment))
    .join('/');
  const rooted = encoded.startsWith('/') ? encoded : `/${encoded}`;
  return harness ? `/velmora-file${rooted}` : `velmora-file://localhost${rooted}`;
}

// The folder a local path lies in among the shell's fs roots, checked in order.
export function scopedRoot(path: string, roots: string[]): string | null {
  for (const root of roots) {
    const base = root.replace(/\/+$/, '');
    if (base !== '' && (path === base || path.startsWith(`${base}/`))) {
      return base;
    }
  }
  return null;
}
