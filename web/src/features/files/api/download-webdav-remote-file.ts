// download_webdav_remote_file: the back end GETs a peer's file into a local path; progress
// arrives as "webdav-download-progress" events, the answer when the transfer has ended.

import { invoke } from '@/lib/bridge';

export function downloadWebdavRemoteFile(args: {
  downloadUrl: string;
  savePath: string;
  expectedFileSize: number;
  username: string | null;
  password: string | null;
}) {
  return invoke<null>('download_webdav_remote_file', args);
}
