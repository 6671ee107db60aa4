// What the file manager shows of a listing: sizes, order, selection, crumbs and local-copy keys.

import type { DavEntry } from '@/features/files/types/webdav';

const kUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(size: number): string {
  if (size <= 0) {
    return '0 B';
  }
  const index = Math.min(kUnits.length - 1, Math.floor(Math.log(size) / Math.log(1024)));
  const value = Number.parseFloat((size / 1024 ** index).toFixed(2));
  return `${value} ${kUnits[index]}`;
}

export type SortKey = 'name' | 'size';
export type SortOrder = 'asc' | 'desc';

// Directories first in ascending order and last in descending order, then by the key. Each
// entry's label is lowered once, not at every comparison, and positions are sorted rather than
// records made for them: a folder may hold 10,000 entries.
export function sortEntries(entries: DavEntry[], key: SortKey, order: SortOrder): DavEntry[] {
  const sign = order === 'asc' ? 1 : -1;
  const count = entries.length;
  const byName = key === 'name';
  const labels: string[] = byName ? new Array<string>(count) : [];
  const directory = new Uint8Array(count);
  const positions = new Array<number>(count);
  for (let index = 0; index < count; index += 1) {
    const entry = entries[index]!;
    if (byName) {
      labels[index] = (entry.alias ?? entry.basename).toLowerCase();
    }
    directory[index] = entry.type === 'directory' ? 1 : 0;
    positions[index] = index;
  }
  positions.sort((a, b) => {
    if (directory[a] !== directory[b]) {
      return (directory[a] === 1 ? -1 : 1) * sign;
    }
    let by: number;
    if (byName) {
      const left = labels[a]!;
      const right = labels[b]!;
      by = left < right ? -1 : left > right ? 1 : 0;
    } else {
      by = entries[a]!.size - entries[b]!.size;
    }
    return by * sign;
  });
  const sorted = new Array<DavEntry>(count);
  for (let index = 0; index < count; index += 1) {
    sorted[index] = entries[positions[index]!]!;
  }
  return sorted;
}

export function nextSort(
  current: { key: SortKey; order: SortOrder },
  chosen: SortKey,
): { key: SortKey; order: SortOrder } {
  if (current.key === chosen) {
    return { key: chosen, order: current.order === 'asc' ? 'desc' : 'asc' };
  }
  return { key: chosen, order: 'asc' };
}

// The selected names in the order they were added: the last one is where a Shift range starts.
export type Selection = ReadonlySet<string>;

function lastAdded(selected: Selection): string | undefined {
  let last: string | undefined;
  for (const name of selected) {
    last = name;
  }
  return last;
}

// A plain click selects the row; Ctrl/Meta toggles it; Shift adds the rows between the click
// and the most recently added selected row, in the shown order. Linear in the rows, whatever
// the selection holds.
export function clickSelection(
  selected: Selection,
  shown: readonly string[],
  clicked: string,
  modifiers: { toggle: boolean; range: boolean },
): Set<string> {
  const anchor = lastAdded(selected);
  if (modifiers.range && anchor !== undefined) {
    const from = shown.indexOf(anchor);
    const to = shown.indexOf(clicked);
    if (from >= 0 && to >= 0) {
      const [low, high] = from < to ? [from, to] : [to, from];
      const next = new Set(selected);
      for (let index = low; index <= high; index += 1) {
        const name = shown[index] as string;
        if (name !== clicked) {
          next.add(name);
        }
      }
      // The clicked row becomes the most recent one, unless it was selected already.
      next.add(clicked);
      return next;
    }
  }
  if (modifiers.toggle) {
    const next = new Set(selected);
    if (!next.delete(clicked)) {
      next.add(clicked);
    }
    return next;
  }
  return new Set([clicked]);
}

export const kCrumbAliases: Readonly<Record<string, string>> = {
  videos: '视频',
  images: '图片',
  files: '文件',
  music: '音乐',
  documents: '文档',
};

export type Crumb = { label: string; path: string };

export function breadcrumbs(currentPath: string): Crumb[] {
  const rest = currentPath.replace('/ov_files', '');
  const segments = rest.split('/').filter((segment) => segment !== '');
  return segments.map((segment, index) => ({
    label: index === 0 ? (kCrumbAliases[segment] ?? segment) : segment,
    path: `/ov_files/${segments.slice(0, index + 1).join('/')}`,
  }));
}

export const kEditableExtensions = new Set([
  'txt',
  'md',
  'json',
  'xml',
  'log',
  'js',
  'ts',
  'css',
  'html',
  'py',
  'rs',
  'sh',
  'yaml',
  'yml',
  'ini',
  'conf',
]);

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function isEditable(name: string): boolean {
  return kEditableExtensions.has(extensionOf(name));
}

const kFolderForbidden = /[\\/"?%*:|<>.]/;
const kFileForbidden = /[\\/"?%*:|<>]/;

// The refusal text of a new folder's or file's name, or null when it may be created.
export function newFolderNameError(name: string): string | null {
  return kFolderForbidden.test(name) ? '文件夹名称包含非法字符' : null;
}

export function newFileNameError(name: string): string | null {
  if (kFileForbidden.test(name)) {
    return '文件名称包含非法字符';
  }
  return name.includes('.') ? null : '文件名必须包含扩展名，例如: file.txt';
}

export const kOpenThroughQueueBytes = 5_242_880;

// The key under which a remote file's local copy is remembered.
export function remoteFileKey(device: string, dir: string, name: string): string {
  const shownDir = dir === '' || dir === '/' ? '/' : dir.replace(/\/+$/, '');
  return `${device}::${shownDir}::${name}`;
}
