// cancel_transcode_task: stops a running conversion, which then reports "cancelled".

import { invoke } from '@/lib/bridge';

export function cancelTranscodeTask(id: string) {
  return invoke<null>('cancel_transcode_task', { id });
}
