// check_media_server_status: the running media server's settings, or null while it is stopped.

import type { MediaServerStatus } from '@/features/files/utils/media-library';
import { invoke } from '@/lib/bridge';

export function checkMediaServerStatus() {
  return invoke<MediaServerStatus | null>('check_media_server_status');
}
