// cancel_feedback_log_upload: asks the running upload to stop.

import { invoke } from '@/lib/bridge';

export function cancelFeedbackLogUpload() {
  return invoke<null>('cancel_feedback_log_upload');
}
