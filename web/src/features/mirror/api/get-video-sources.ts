// get_video_sources: the monitors, then the windows.

import type { VideoSource } from '@/features/mirror/types/source';
import { invoke } from '@/lib/bridge';

export function getVideoSources() {
  return invoke<VideoSource[]>('get_video_sources');
}
