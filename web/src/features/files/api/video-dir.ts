// The shell's Videos folder (path|video_dir).

import { invoke } from '@/lib/bridge';

export function videoDir() {
  return invoke<string>('plugin:path|video_dir');
}
