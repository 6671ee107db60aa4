// upload_feedback_logs: uploads the logs for customer service.

import type { FeedbackUploadResult } from '@/features/main/types/diagnostics';
import { invoke } from '@/lib/bridge';

export function uploadFeedbackLogs() {
  return invoke<FeedbackUploadResult>('upload_feedback_logs');
}
