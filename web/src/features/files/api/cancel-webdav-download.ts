// cancel_webdav_download: asks the running native download to stop.

import { invoke } from '@/lib/bridge';

export function cancelWebdavDownload() {
  return invoke<null>('cancel_webdav_download');
}
