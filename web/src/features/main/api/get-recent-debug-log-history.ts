// get_recent_debug_log_history: the newest lines of the application log.

import type { BackendLogEntry } from '@/features/main/types/diagnostics';
import { invoke } from '@/lib/bridge';

export function getRecentDebugLogHistory(limit: number) {
  return invoke<BackendLogEntry[]>('get_recent_debug_log_history', { limit });
}
