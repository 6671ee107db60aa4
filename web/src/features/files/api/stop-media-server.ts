// stop_media_server: stops the media library's WebDAV server.

import { invoke } from '@/lib/bridge';

export function stopMediaServer() {
  return invoke<null>('stop_media_server');
}
