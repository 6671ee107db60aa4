// Filtering and the raw rows of the unified log view, recomputed from the store on each change.

import type { DebugLogEntry } from '@/lib/debug-log-store';

export type LogFilters = {
  search: string;
  source: string;
  level: string;
  onlyErrors: boolean;
  onlyCurrentSession: boolean;
};

export function filterEntries(
  entries: DebugLogEntry[],
  filters: LogFilters,
  currentSession: string | undefined,
): DebugLogEntry[] {
  const needle = filters.search.trim().toLowerCase();
  return entries.filter((entry) => {
    if (filters.source !== 'all' && entry.source !== filters.source) {
      return false;
    }
    if (filters.level !== 'all' && entry.level !== filters.level) {
      return false;
    }
    if (filters.onlyErrors && entry.level !== 'warn' && entry.level !== 'error') {
      return false;
    }
    if (filters.onlyCurrentSession && currentSession && entry.sessionId !== currentSession) {
      return false;
    }
    if (needle !== '') {
      const haystack = [entry.message, entry.source, entry.level, entry.sessionId ?? '']
        .join(' ')
        .toLowerCase();
      return haystack.includes(needle);
    }
    return true;
  });
}

export function rawRows(entries: DebugLogEntry[]): string[] {
  return entries.flatMap((entry) => {
    const [first = '', ...rest] = entry.message.split('\n');
    const session = entry.sessionId === undefined ? '' : ` [session:${entry.sessionId}]`;
    const prefix = `[${entry.timestamp}] [${entry.level.toUpperCase()}] [${entry.source}]${session}`;
    return [`${prefix} ${first}`, ...rest];
  });
}

export type RefreshMode = 'fast' | 'active' | 'idle';

export const kRefreshPeriods: Record<RefreshMode, number> = { fast: 500, active: 800, idle: 2000 };

export function chooseRefreshMode(hidden: boolean, focused: boolean, loadedOnce: boolean) {
  if (hidden || !focused) {
    return 'idle';
  }
  return loadedOnce ? 'active' : 'fast';
}

export function localTimeOf(text: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? text : new Date(time).toLocaleTimeString();
}
