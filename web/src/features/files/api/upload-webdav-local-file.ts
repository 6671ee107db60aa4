// upload_webdav_local_file: the back end PUTs a local file to the peer; progress arrives as
// "webdav-upload-progress" events, the answer when the transfer has ended.

import { invoke } from '@/lib/bridge';

export function uploadWebdavLocalFile(args: {
  localPath: string;
  uploadUrl: string;
  username: string | null;
  password: string | null;
  headers: Record<string, string>;
}) {
  return invoke<null>('upload_webdav_local_file', args);
}
