// Where the file manager last saved each remote file, so that opening or revealing it again
// uses the copy on disk. A copy counts only while it is a file of the listed size.

import type { LocalStat } from '@/features/files/api/local-files';

const kCandidateDirs = 10;

type Remembered = { path: string | null; dirs: string[] };

export type CopyLog = (step: string, details: unknown) => void;

function dirOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

export class LocalCopies {
  private readonly byKey = new Map<string, Remembered>();

  constructor(
    private readonly stat: (path: string) => Promise<LocalStat>,
    private readonly log: CopyLog,
  ) {}

  rememberedPath(key: string): string | null {
    return this.byKey.get(key)?.path ?? null;
  }

  remember(key: string, savedPath: string): void {
    const entry = this.byKey.get(key) ?? { path: null, dirs: [] };
    const dir = dirOf(savedPath);
    entry.path = savedPath;
    entry.dirs = [dir, ...entry.dirs.filter((known) => known !== dir)].slice(0, kCandidateDirs);
    this.byKey.set(key, entry);
    this.log('Remember downloaded file path', { key, savedPath });
  }

  async resolve(key: string, name: string, listedSize: number): Promise<string | null> {
    const entry = this.byKey.get(key);
    this.log('Resolve downloaded file start', { key, listedSize });
    if (entry === undefined) {
      this.log('Resolve downloaded file miss', { key });
      return null;
    }
    const candidates = [
      ...(entry.path === null ? [] : [entry.path]),
      ...entry.dirs.map((dir) => `${dir}/${name}`),
    ].filter((path, index, all) => all.indexOf(path) === index);
    for (const candidate of candidates) {
      const found = await this.stat(candidate).catch(() => null);
      if (found !== null && found.isFile && (listedSize <= 0 || found.size === listedSize)) {
        this.remember(key, candidate);
        this.log('Resolve downloaded file hit', { key, path: candidate });
        return candidate;
      }
      this.log('Resolve downloaded file candidate mismatch', {
        key,
        path: candidate,
        size: found?.size ?? null,
        listedSize,
      });
    }
    entry.path = null;
    this.log('Resolve downloaded file miss', { key });
    return null;
  }
}
