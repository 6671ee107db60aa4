// export_logs: writes the log bundle.

import { invoke } from '@/lib/bridge';

export function exportLogs(savePath: string) {
  return invoke<unknown>('export_logs', { savePath });
}
