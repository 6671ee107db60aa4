// auto_upload_crash_logs: uploads the logs of a crashed run.

import type { FeedbackUploadResult } from '@/features/main/types/diagnostics';
import { invoke } from '@/lib/bridge';

export function autoUploadCrashLogs() {
  return invoke<FeedbackUploadResult>('auto_upload_crash_logs');
}
