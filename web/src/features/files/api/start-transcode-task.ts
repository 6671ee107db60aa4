// start_transcode_task: hands one conversion to the back end's ffmpeg; progress comes as
// "transcode_progress" events.

import type { TranscodeOptions } from '@/features/files/utils/transcode-tasks';
import { invoke } from '@/lib/bridge';

export function startTranscodeTask(id: string, options: TranscodeOptions) {
  return invoke<null>('start_transcode_task', { id, options });
}
