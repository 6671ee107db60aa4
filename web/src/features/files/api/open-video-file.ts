// open_video_file: plays a local video with the system's default program.

import { invoke } from '@/lib/bridge';

export function openVideoFile(path: string) {
  return invoke<null>('open_video_file', { path });
}
