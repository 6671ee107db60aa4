// Tests' capture sources: a window when the id says so, a monitor otherwise, no pictures.

import type { VideoSource } from '@/features/mirror/types/source';

export function videoSource(id: string, extra: Partial<VideoSource> = {}): VideoSource {
  return {
    id,
    name: id,
    type: id.startsWith('window-') ? 'window' : 'monitor',
    thumbnail: null,
    app_icon: null,
    monitor_index: null,
    monitor_handle: null,
    x: 0,
    y: 0,
    width: 1920,
    height: 1080,
    ...extra,
  };
}
