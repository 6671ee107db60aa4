// The shell's download folder (path|download_dir).

import { invoke } from '@/lib/bridge';

export function downloadDir() {
  return invoke<string>('plugin:path|download_dir');
}
