// auto_upload_mirror_failure_logs: packs the logs of a failed start and uploads them.

import { invoke } from '@/lib/bridge';

export type MirrorFailureAutoUploadContext = {
  protocol: string;
  transport: string | null;
  stage: string;
  reason: string | null;
  error: string;
  attempt_id: string | null;
  device_name: string | null;
  device_ip: string | null;
  source_id: string | null;
  triggered_at: string;
};

export type MirrorFailureUploadAnswer = {
  file_name?: string | null;
  feedback_id?: number | string | null;
  log_url?: string | null;
  skipped?: boolean;
};

export function autoUploadMirrorFailureLogs(context: MirrorFailureAutoUploadContext) {
  return invoke<MirrorFailureUploadAnswer>('auto_upload_mirror_failure_logs', { context });
}
