// prewarm_gstreamer: prepares GStreamer ahead of the first stream.

import { invoke } from '@/lib/bridge';

export function prewarmGstreamer() {
  return invoke<null>('prewarm_gstreamer');
}
