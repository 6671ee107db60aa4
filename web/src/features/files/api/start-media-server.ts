// start_media_server: shares a folder over WebDAV; answers the folder's counts.

import type { MediaStats, StartRequest } from '@/features/files/utils/media-library';
import { invoke } from '@/lib/bridge';

export function startMediaServer(request: StartRequest) {
  return invoke<MediaStats>('start_media_server', request);
}
