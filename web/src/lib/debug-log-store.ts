// The window's debug log store: recent lines of the back end, of this page and of the child
// programs, for the unified log view. The log bridge fills it from "log://log" and "ffmpeg-log".

import { listen } from '@/lib/bridge';
import { createStore } from '@/lib/store';

export type LogSource = 'frontend' | 'core' | 'runtime' | 'rtsp' | 'webrtc' | 'sidecar';
export type LogLevelName = 'trace' | 'debug' | 'info' | 'warn' | 'error';

export type DebugLogEntry = {
  id: string;
  timestamp: string;
  sessionId?: string;
  source: LogSource;
  level: LogLevelName;
  message: string;
};

export type HistoryEntry = {
  timestamp?: string;
  source: LogSource;
  level: LogLevelName;
  message: string;
  sessionId?: string;
};

export const kMaxEntries = 1000;

export function classifySource(text: string): LogSource {
  const lower = text.toLowerCase();
  if (
    ['adb', 'mediaserver', 'ffmpeg', 'sidecar'].some((word) => lower.includes(word)) ||
    text.includes('[RTSP FFmpeg]')
  ) {
    return 'sidecar';
  }
  if (['[Frontend]', '[UI Error]', '[Global Error]'].some((tag) => text.includes(tag))) {
    return 'frontend';
  }
  if (
    ['[Debug Startup]', '[Debug Runtime]', '[Crash Recovery]'].some((tag) => text.includes(tag)) ||
    lower.includes('panic') ||
    lower.includes('abnormal exit')
  ) {
    return 'runtime';
  }
  if (text.includes('[RTSP')) {
    return 'rtsp';
  }
  if (text.includes('[Native WebRTC]') || text.includes('[WebRTC')) {
    return 'webrtc';
  }
  return 'core';
}

export function guessChildLevel(line: string): LogLevelName {
  const lower = line.toLowerCase();
  if (['error', 'failed', 'panic'].some((word) => lower.includes(word))) {
    return 'error';
  }
  if (['warn', 'timeout', 'unauthorized'].some((word) => lower.includes(word))) {
    return 'warn';
  }
  return lower.includes('debug') ? 'debug' : 'info';
}

const kLevelNumbers: Record<number, LogLevelName> = {
  1: 'trace',
  2: 'debug',
  3: 'info',
  4: 'warn',
  5: 'error',
};

export function levelOfRecord(level: unknown): LogLevelName {
  if (typeof level === 'number') {
    return kLevelNumbers[level] ?? 'info';
  }
  if (typeof level === 'string' && level !== '') {
    return level as LogLevelName;
  }
  return 'info';
}

// Terminal control sequences: ESC or CSI, intermediates, optional parameters, a final byte.
// eslint-disable-next-line no-control-regex
const kAnsi = /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g;

export function stripAnsi(text: string): string {
  return text.replace(kAnsi, '');
}

export function sessionIdInMessage(text: string): string | undefined {
  return /\[session:([^\]]+)\]/.exec(text)?.[1];
}

// "[2026-03-10][18:00:02][INFO][velmoracast_desktop] ": the head of a back-end log line.
const kLogLineHead = /^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[[A-Z]+\]\[[^\]]*\] /;

// The back end's history and its live lines give the same line in two forms: a live record is
// the whole log line, the history the text after its head with the head's local time. The
// second-precision time, level and text are what both carry alike.
export function dedupKey(timestamp: string, level: string, message: string): string {
  const head = kLogLineHead.exec(message);
  const time = head === null ? timestamp : `${head[1]}T${head[2]}`;
  const text = head === null ? message : message.slice(head[0].length);
  const parsed = Date.parse(time);
  const second = Number.isNaN(parsed) ? time : String(Math.floor(parsed / 1000));
  return [second, level, text].join('||');
}

function notBeforeCutoff(timestamp: string, cutoff: string): boolean {
  if (cutoff === '' || timestamp === '') {
    return true;
  }
  const entryTime = Date.parse(timestamp);
  const cutoffTime = Date.parse(cutoff);
  if (!Number.isNaN(entryTime) && !Number.isNaN(cutoffTime)) {
    return entryTime >= cutoffTime;
  }
  return timestamp >= cutoff;
}

export type DebugLogState = { entries: DebugLogEntry[]; sessionId: string; cutoff: string };

export const debugLogStore = createStore<DebugLogState>({ entries: [], sessionId: '', cutoff: '' });

let counter = 0;
let now: () => Date = () => new Date();

const nextId = () => `debug-log-${++counter}`;
const trimEnd = (text: string) => text.replace(/\s+$/, '');

export function addLog(
  source: LogSource,
  level: LogLevelName,
  message: string,
  sessionId?: string,
  timestamp?: string,
): void {
  const text = trimEnd(message);
  if (text === '') {
    return;
  }
  const state = debugLogStore.get();
  const time = timestamp ?? now().toISOString();
  if (!notBeforeCutoff(time, state.cutoff)) {
    return;
  }
  const session = sessionId ?? (state.sessionId === '' ? undefined : state.sessionId);
  const entry: DebugLogEntry = { id: nextId(), timestamp: time, source, level, message: text };
  if (session !== undefined) {
    entry.sessionId = session;
  }
  debugLogStore.set({ ...state, entries: [...state.entries, entry].slice(-kMaxEntries) });
}

export function addWebLine(text: string): void {
  const level = text.includes('[Error]') || text.includes('[Warning]') ? 'warn' : 'info';
  addLog(classifySource(text), level, text);
}

export function clearLogs(): void {
  debugLogStore.set((state) => ({ ...state, entries: [], cutoff: now().toISOString() }));
}

export function setLogSessionId(id: string | null | undefined): void {
  debugLogStore.set((state) => ({ ...state, sessionId: id ?? '' }));
}

export function mergeHistory(history: HistoryEntry[]): void {
  const state = debugLogStore.get();
  const keys = new Set(
    state.entries.map((entry) => dedupKey(entry.timestamp, entry.level, entry.message)),
  );
  const added: DebugLogEntry[] = [];
  for (const item of history) {
    const message = trimEnd(item.message);
    if (message === '') {
      continue;
    }
    const timestamp = item.timestamp ?? now().toISOString();
    if (!notBeforeCutoff(timestamp, state.cutoff)) {
      continue;
    }
    const key = dedupKey(timestamp, item.level, message);
    if (keys.has(key)) {
      continue;
    }
    keys.add(key);
    const entry: DebugLogEntry = {
      id: nextId(),
      timestamp,
      source: item.source,
      level: item.level,
      message,
    };
    if (item.sessionId !== undefined) {
      entry.sessionId = item.sessionId;
    }
    added.push(entry);
  }
  if (added.length > 0) {
    debugLogStore.set({ ...state, entries: [...state.entries, ...added].slice(-kMaxEntries) });
  }
}

export function exportEntries(entries: DebugLogEntry[]): string {
  return entries
    .map((entry) => {
      const session = entry.sessionId === undefined ? '' : ` [session:${entry.sessionId}]`;
      return `[${entry.timestamp}] [${entry.level.toUpperCase()}] [${entry.source}]${session} ${entry.message}`;
    })
    .join('\n');
}

let bridgeRunning = false;

// Once per window; a second start while one runs does nothing, a failed start can be retried.
export function startLogBridge(): void {
  if (bridgeRunning) {
    return;
  }
  const unlistenLog = listen<{ level?: unknown; message?: unknown }>('log://log', (record) => {
    const message = stripAnsi(String(record?.message ?? ''));
    addLog(
      classifySource(message),
      levelOfRecord(record?.level),
      message,
      sessionIdInMessage(message),
    );
  });
  try {
    listen<unknown>('ffmpeg-log', (line) => {
      const text = typeof line === 'string' ? line : JSON.stringify(line);
      addLog('sidecar', guessChildLevel(text), text);
    });
  } catch (error) {
    unlistenLog();
    throw error;
  }
  bridgeRunning = true;
}

// Tests only: a fresh store and an injected clock.
export function resetDebugLogStoreForTests(clock?: () => Date): void {
  debugLogStore.set({ entries: [], sessionId: '', cutoff: '' });
  now = clock ?? (() => new Date());
  bridgeRunning = false;
}
