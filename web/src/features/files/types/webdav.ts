// Records of the "webdav" store and of the page's WebDAV client.

export type DavEntryType = 'file' | 'directory';

// One entry of a directory listing; `filename` is the full DAV path.
export type DavEntry = {
  basename: string;
  filename: string;
  type: DavEntryType;
  size: number;
  lastmod: string;
  etag: string;
  alias?: string;
};

// The peer a connection goes to. `serviceRole` is "share" (a computer's media library),
// "file_transfer" (a computer's transfer inbox) or absent.
export type ConnectionTarget = {
  name: string;
  ip: string;
  port?: number;
  deviceType?: string;
  serviceRole?: string;
};

export type WebdavConfig = { url: string; username: string; password: string };

export type UploadStatus = 'uploading' | 'success' | 'error';
export type DownloadStatus = 'downloading' | 'success' | 'error';

export type UploadRecord = {
  fileName: string;
  fileSize: number;
  uploadedBytes: number;
  progress: number;
  status: UploadStatus;
  message: string;
};

export type DownloadRecord = {
  fileName: string;
  fileSize: number;
  downloadedBytes: number;
  progress: number;
  status: DownloadStatus;
  message: string;
};

export type StageCallback = (stage: string) => void;

// `refusal`: the peer asked for a login (HTTP 401) when the probe failed.
export type ProbeResult = { connected: boolean; targetRootPath: string; refusal?: Error };
export type WakeProbeResult = ProbeResult & { tvWakeAttempted: boolean };

// The back end's progress events ("webdav-upload-progress", "webdav-download-progress").
export type WebdavUploadProgress = {
  file_name: string;
  file_size: number;
  uploaded_bytes: number;
  progress: number;
  status: string;
  message: string;
};

export type WebdavDownloadProgress = {
  file_name: string;
  file_size: number;
  downloaded_bytes: number;
  progress: number;
  status: string;
  message: string;
};

// The device the file browser window is opened for.
export type LaunchTarget = {
  name?: string;
  ip: string;
  port?: number;
  type?: string;
  username?: string;
  password?: string;
  serviceRole?: string;
  platform?: string;
};
