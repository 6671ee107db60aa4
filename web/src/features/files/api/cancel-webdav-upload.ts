// cancel_webdav_upload: asks the running native upload to stop.

import { invoke } from '@/lib/bridge';

export function cancelWebdavUpload() {
  return invoke<null>('cancel_webdav_upload');
}
