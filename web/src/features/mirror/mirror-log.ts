// The mirroring log: every mirroring line goes through one writer that drops repeats, keeps
// the last lines for the session log, feeds the debug-log panel and the application log.

import { patchMirror, mirrorStore } from '@/features/mirror/store';
import { addWebLine } from '@/lib/debug-log-store';
import { writeLog } from '@/lib/log';

const kRepeatWindowMs = 1500;
const kRememberedLimit = 200;
const kForgetAfterMs = 6000;
const kKeptLines = 100;

const acceptedAt = new Map<string, number>();

export function mirrorLog(text: string): void {
  const now = Date.now();
  const last = acceptedAt.get(text);
  if (last !== undefined && now - last < kRepeatWindowMs) {
    return;
  }
  acceptedAt.set(text, now);
  if (acceptedAt.size > kRememberedLimit) {
    for (const [key, at] of acceptedAt) {
      if (now - at > kForgetAfterMs) {
        acceptedAt.delete(key);
      }
    }
  }
  patchMirror({ logLines: [...mirrorStore.get().logLines, text].slice(-kKeptLines) });
  addWebLine(text);
  void writeLog(text, 'info');
}

// The plain writers: no de-duplication, for the view, streaming, stop and unmount lines.
export function mirrorInfo(text: string): void {
  void writeLog(text, 'info');
}

export function mirrorWarn(text: string): void {
  void writeLog(text, 'warn');
}

// Tests only: how many accepted texts are remembered.
export function rememberedTextCount(): number {
  return acceptedAt.size;
}

// Tests only.
export function resetMirrorLogForTests(): void {
  acceptedAt.clear();
}
