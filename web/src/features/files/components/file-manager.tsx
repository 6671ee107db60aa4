// The file manager: browses and manages one WebDAV peer's files through the "webdav" store,
// with an upload and a download queue, local copies of opened files and the device list
// while not connected.

import '@/features/files/components/files.css';

import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';

import { downloadDir } from '@/features/files/api/download-dir';
import { localExists, statLocal, writeLocalFile } from '@/features/files/api/local-files';
import { openFileExternally } from '@/features/files/api/open-file-externally';
import { pickFiles, pickFolder } from '@/features/files/api/pick-paths';
import { revealFileInExplorer } from '@/features/files/api/reveal-file-in-explorer';
import { DavHttpError } from '@/features/files/api/webdav-client';
import { CodeEditor } from '@/features/files/components/code-editor';
import { FileTable } from '@/features/files/components/file-table';
import { PromptDialog, type PromptRequest } from '@/features/files/components/prompt-dialog';
import { TransferPanel } from '@/features/files/components/transfer-panel';
import {
  WebDavDeviceList,
  type DeviceListHandle,
} from '@/features/files/components/webdav-device-list';
import {
  readHistory,
  readLastScan,
  rememberDevice,
} from '@/features/files/hooks/use-device-history';
import { useTransferQueue } from '@/features/files/hooks/use-transfer-queue';
import {
  kTvRoot,
  useWebdav,
  webdavActions,
  webdavStore,
} from '@/features/files/stores/webdav-store';
import type {
  DavEntry,
  LaunchTarget,
  WebdavDownloadProgress,
  WebdavUploadProgress,
} from '@/features/files/types/webdav';
import { joinLocalName, nextFreeLocalPath } from '@/features/files/utils/dav-paths';
import { matchesSearch, typeLabel, type WebdavDevice } from '@/features/files/utils/device-list';
import { confirmOpenIfExecutable } from '@/features/files/utils/executable-prompt';
import {
  breadcrumbs,
  extensionOf,
  isEditable,
  kOpenThroughQueueBytes,
  newFileNameError,
  newFolderNameError,
  nextSort,
  remoteFileKey,
  sortEntries,
  type Selection,
  type SortKey,
  type SortOrder,
} from '@/features/files/utils/file-listing';
import { LocalCopies } from '@/features/files/utils/local-copies';
import { listen } from '@/lib/bridge';
import { writeLog } from '@/lib/log';
import { webdavMockMode } from '@/lib/mock-mode';
import { useStore } from '@/lib/store';
import { confirmModal, toast } from '@/lib/ui/notify';

export type { LaunchTarget };

type UploadItem =
  | {
      id: string;
      kind: 'localPath';
      displayName: string;
      targetDirectory: string;
      localPath: string;
    }
  | { id: string; kind: 'browserFile'; displayName: string; targetDirectory: string; file: File };

type DownloadItem = {
  id: string;
  basename: string;
  displayName: string;
  saveFolder: string;
  fileSize: number;
  sourcePath: string;
  autoOpenAfterDownload?: boolean;
};

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? '');
}

function logLine(text: string, details?: unknown, level: 'info' | 'warn' | 'error' = 'info') {
  void writeLog(
    `[FileManager] ${text}${details === undefined ? '' : ` ${JSON.stringify(details)}`}`,
    level,
  );
}

function hostOf(ip: string): string {
  return ip.replace(/^https?:\/\//, '');
}

function isUnauthorized(error: unknown): boolean {
  if (error instanceof DavHttpError && error.status === 401) {
    return true;
  }
  const text = messageOf(error);
  return text.includes('401') || text.toLowerCase().includes('unauthorized');
}

// Ids of queued items carry the time they were queued.
function timestamp(): number {
  return Date.now();
}

function sleep(ms: number) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function inEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) {
    return false;
  }
  return (
    target.tagName === 'INPUT' ||
    target.tagName === 'TEXTAREA' ||
    target.isContentEditable ||
    target.closest('.cm-editor') !== null
  );
}

type Menu = { x: number; y: number; onRow: boolean; revealable: boolean };
type Editing = { name: string; text: string; draft: string };

const kNoSelection: Selection = new Set<string>();

export function FileManager(props: {
  defaultIp?: string;
  deviceName?: string;
  launchTarget?: LaunchTarget | null;
  onDeviceStatusChange?: (online: boolean) => void;
}) {
  const { defaultIp = '', deviceName = '', launchTarget = null, onDeviceStatusChange } = props;
  const webdav = useWebdav();
  const mockOn = useStore(webdavMockMode);
  const [isConnecting, setConnecting] = useState(false);
  const [stageMessage, setStageMessage] = useState('正在连接文件服务...');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [shownName, setShownName] = useState('');
  const [nav, setNav] = useState<{ list: string[]; index: number }>({ list: [], index: -1 });
  const [selected, setSelected] = useState<Selection>(kNoSelection);
  const [sort, setSort] = useState<{ key: SortKey; order: SortOrder }>({
    key: 'name',
    order: 'asc',
  });
  const [menu, setMenu] = useState<Menu | null>(null);
  const [prompt, setPrompt] = useState<PromptRequest | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [switcherDevices, setSwitcherDevices] = useState<WebdavDevice[]>([]);
  const [switcherSearch, setSwitcherSearch] = useState('');
  const deviceList = useRef<DeviceListHandle | null>(null);
  const opening = useRef(new Set<string>());
  const [copies] = useState(
    () => new LocalCopies(statLocal, (step, details) => logLine(step, details)),
  );

  const connectedView = webdav.isConnected || webdav.isMockMode;

  // The menu's switch reaches the store; a screen that opens with it off changes nothing.
  useEffect(() => {
    if (mockOn !== webdavStore.get().isMockMode) {
      void webdavActions.setMockMode(mockOn);
    }
  }, [mockOn]);

  const deviceKey = () => {
    const state = webdavStore.get();
    return (
      state.currentDevice?.ip ?? (state.config.url === '' ? 'unknown-device' : state.config.url)
    );
  };

  // --- queues ---------------------------------------------------------------------------
  const [uploads, uploadSnapshot] = useTransferQueue<UploadItem>({
    words: { verb: '上传' },
    nameOf: (item) => item.displayName,
    run: async (item) => {
      if (item.kind === 'localPath') {
        await writeLog(`[WebDAV][NativeUpload] UI request received ${JSON.stringify(item)}`);
        await webdavActions.uploadLocalFileToDirectory(item.localPath, item.targetDirectory);
      } else {
        await writeLog(
          `[WebDAV][Upload] UI request received ${JSON.stringify({ ...item, file: undefined })}`,
        );
        await webdavActions.uploadFileToDirectory(item.file, item.targetDirectory);
      }
      return `${item.displayName} 上传成功`;
    },
    cancelCurrent: () => webdavActions.cancelCurrentUpload(),
    markCancelled: (reason) => {
      const record = webdavStore.get().currentUpload;
      if (record !== null) {
        webdavActions.setUploadState({ ...record, status: 'error', message: reason });
      }
    },
    notify: toast,
    logFailure: (item, message) =>
      void writeLog(
        `[UploadQueue] Upload failed ${JSON.stringify({ id: item.id, name: item.displayName, message })}`,
        'error',
      ),
  });

  const [downloads, downloadSnapshot] = useTransferQueue<DownloadItem>({
    words: { verb: '下载' },
    nameOf: (item) => item.displayName,
    run: async (item) => {
      await writeLog(`[WebDAV][NativeDownload] UI request received ${JSON.stringify(item)}`);
      try {
        webdavActions.setDownloadState({
          fileName: item.basename,
          fileSize: item.fileSize,
          downloadedBytes: 0,
          progress: 0,
          status: 'downloading',
          message: item.fileSize > 0 ? '正在准备下载...' : '正在准备下载，暂未获取到文件大小...',
        });
        const key = remoteFileKey(deviceKey(), item.sourcePath, item.basename);
        const remembered = copies.rememberedPath(key);
        const savePath = await nextFreeLocalPath(
          item.saveFolder,
          item.basename,
          async (path) => path !== remembered && (await localExists(path).catch(() => false)),
        );
        await webdavActions.downloadRemoteFile(
          item.basename,
          savePath,
          item.fileSize,
          item.sourcePath,
        );
        copies.remember(key, savePath);
        if (item.autoOpenAfterDownload === true) {
          await openFileExternally(savePath);
          return `${item.displayName} 下载完成，已打开`;
        }
        return `${item.displayName} 下载成功`;
      } finally {
        if (item.autoOpenAfterDownload === true) {
          opening.current.delete(item.basename);
        }
      }
    },
    cancelCurrent: () => webdavActions.cancelCurrentDownload(),
    markCancelled: (reason) => {
      const record = webdavStore.get().currentDownload;
      if (record !== null) {
        webdavActions.setDownloadState({ ...record, status: 'error', message: reason });
      }
    },
    notify: toast,
    logFailure: (item, message) =>
      void writeLog(
        `[DownloadQueue] Download failed ${JSON.stringify({ id: item.id, name: item.displayName, message })}`,
        'error',
      ),
  });

  // --- connecting ------------------------------------------------------------------------
  const connectDevice = useCallback(
    async (
      device: WebdavDevice | (LaunchTarget & { name: string; port: number; type: string }),
      quiet: boolean,
    ) => {
      const port = device.port || 5990;
      const host = hostOf(device.ip);
      const url = `http://${host}:${port}`;
      setConnecting(true);
      setStageMessage('正在连接文件服务...');
      setError('');
      const withRoles = device as WebdavDevice;
      const target = {
        name: device.name,
        ip: host,
        port,
        deviceType: withRoles.deviceType ?? withRoles.device_type ?? device.type,
        ...(device.serviceRole === undefined ? {} : { serviceRole: device.serviceRole }),
      };
      const config = { url, username: device.username ?? '', password: device.password ?? '' };
      try {
        try {
          await webdavActions.connect(config, target, setStageMessage);
          setShownName(device.name);
          setNav({ list: [webdavStore.get().currentPath], index: 0 });
          rememberDevice({
            id: (device as WebdavDevice).id ?? `device-${host}`,
            lastSeen: '刚刚',
            totalSize: (device as WebdavDevice).totalSize ?? '-',
            usedSize: (device as WebdavDevice).usedSize ?? '-',
            ...device,
            port,
            ip: host,
          } as WebdavDevice).catch(() => undefined);
          if (!quiet) {
            toast('success', `已连接到 ${device.name}`);
          }
          return;
        } catch {
          await sleep(500);
        }
        try {
          await webdavActions.connect(config, target, setStageMessage);
          setShownName(device.name);
          if (!quiet) {
            toast('success', `已连接到 ${device.name}`);
          }
        } catch (failure) {
          if (isUnauthorized(failure)) {
            setError('连接失败: 需要验证身份');
            if (launchTarget === null) {
              webdavActions.reset();
              deviceList.current?.openManualAdd(device as WebdavDevice);
              setTimeout(() => deviceList.current?.openManualAdd(device as WebdavDevice), 0);
            } else {
              toast('error', '连接失败: 需要验证身份');
            }
            return;
          }
          const text = `连接失败: ${messageOf(failure) || '请检查设备是否开启WebDAV服务'}`;
          setError(text);
          if (!quiet) {
            toast('error', text);
          }
        }
      } finally {
        setConnecting(false);
      }
    },
    [launchTarget],
  );

  const connectDefault = useCallback(async () => {
    if (webdavStore.get().isMockMode || defaultIp === '') {
      return;
    }
    setConnecting(true);
    setStageMessage('正在连接文件服务...');
    setError('');
    const base = /^https?:\/\//.test(defaultIp) ? defaultIp : `http://${defaultIp}`;
    try {
      await webdavActions.connect(
        { url: `${base}:5990`, username: '', password: '' },
        { name: deviceName || defaultIp, ip: defaultIp, port: 5990 },
        setStageMessage,
      );
      setShownName(deviceName || defaultIp);
      setNav({ list: [webdavStore.get().currentPath], index: 0 });
      toast('success', '文件服务连接成功');
    } catch (failure) {
      setError(`连接失败: ${messageOf(failure) || '设备可能未开启文件服务'}`);
    } finally {
      setConnecting(false);
    }
  }, [defaultIp, deviceName]);

  const hadDefaultIp = useRef(false);
  useEffect(() => {
    if (defaultIp === '') {
      // The default device went away: back to the device list.
      if (hadDefaultIp.current) {
        hadDefaultIp.current = false;
        webdavActions.reset();
        setShownName('');
      }
      return;
    }
    hadDefaultIp.current = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void connectDefault();
  }, [defaultIp, connectDefault]);

  const launchKey =
    launchTarget === null
      ? ''
      : JSON.stringify([
          launchTarget.ip,
          launchTarget.port,
          launchTarget.type,
          launchTarget.serviceRole,
          launchTarget.username,
          launchTarget.password,
        ]);
  const launchDevice = useMemo(() => {
    if (launchTarget === null) {
      return null;
    }
    const type = launchTarget.type ?? 'other';
    return {
      ...launchTarget,
      name: launchTarget.name ?? launchTarget.ip,
      port: launchTarget.port ?? (type === 'pc' ? 0 : 5990),
      username: launchTarget.username ?? '',
      password: launchTarget.password ?? '',
      type,
    };
    // A new object with the same fields is the same target.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [launchKey, launchTarget?.name]);

  useEffect(() => {
    if (launchDevice !== null) {
      // eslint-disable-next-line react-hooks/set-state-in-effect
      void connectDevice(launchDevice, true);
    }
  }, [launchDevice, connectDevice]);

  // --- created ----------------------------------------------------------------------------
  useEffect(() => {
    const stopUpload = listen<WebdavUploadProgress>('webdav-upload-progress', (event) => {
      webdavActions.setUploadState({
        fileName: event.file_name,
        fileSize: event.file_size,
        uploadedBytes: event.uploaded_bytes,
        progress: event.progress,
        status: event.status as 'uploading',
        message: event.message,
      });
    });
    const stopDownload = listen<WebdavDownloadProgress>('webdav-download-progress', (event) => {
      const record = webdavStore.get().currentDownload;
      const size =
        event.file_size > 0
          ? event.file_size
          : record !== null && record.fileName === event.file_name
            ? record.fileSize
            : 0;
      webdavActions.setDownloadState({
        fileName: event.file_name,
        fileSize: size,
        downloadedBytes: event.downloaded_bytes,
        progress: event.progress,
        status: event.status as 'downloading',
        message: event.message,
      });
    });
    const state = webdavStore.get();
    if (state.isConnected) {
      void webdavActions.fetchFiles().catch(() => undefined);
      void readHistory().then((history) => {
        if (history.length === 0) {
          return;
        }
        const url = state.config.url;
        const hit = history.find((entry) => url.includes(entry.ip));
        if (hit !== undefined) {
          setShownName((name) => name || hit.name);
          return;
        }
        try {
          const host = new URL(url).hostname;
          setShownName((name) => name || (host === history[0]?.ip ? history[0].name : host));
        } catch {
          setShownName((name) => name || (history[0]?.name ?? ''));
        }
      });
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setNav((current) =>
        current.list.length === 0 ? { list: [state.currentPath], index: 0 } : current,
      );
    } else if (defaultIp === '' && launchTarget === null) {
      void (async () => {
        const [first] = await readHistory();
        if (first === undefined) {
          return;
        }
        setConnecting(true);
        const controller = new AbortController();
        const timer = setTimeout(() => controller.abort(), 1000);
        try {
          await fetch(`http://${hostOf(first.ip)}:${first.port || 5990}`, {
            method: 'HEAD',
            mode: 'no-cors',
            signal: controller.signal,
          });
          clearTimeout(timer);
          await connectDevice(first, true);
        } catch {
          setConnecting(false);
        } finally {
          clearTimeout(timer);
        }
      })();
    }
    return () => {
      stopUpload();
      stopDownload();
      if (uploads.busy) {
        void uploads.cancel('已离开当前页面，上传任务已取消');
      }
      if (downloads.busy) {
        void downloads.cancel('已离开当前页面，下载任务已取消');
      }
    };
    // Once per screen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // --- navigation -------------------------------------------------------------------------
  const currentPath = webdav.currentPath;
  const goTo = useCallback(async (path: string, fromHistory = false) => {
    setBusy(true);
    try {
      await webdavActions.changeDirectory(path);
      if (!fromHistory) {
        setNav((current) => {
          const kept = current.list.slice(0, current.index + 1);
          if (kept[kept.length - 1] !== path) {
            kept.push(path);
          }
          return { list: kept, index: kept.length - 1 };
        });
      }
      setSelected(kNoSelection);
      return true;
    } catch {
      toast('error', '无法打开目录');
      return false;
    } finally {
      setBusy(false);
    }
  }, []);

  const canBack = !(nav.index <= 0 && (currentPath === kTvRoot || currentPath === '/'));
  const canForward = nav.index >= 0 && nav.index < nav.list.length - 1;

  const goBack = useCallback(async () => {
    if (nav.index > 0) {
      const target = nav.list[nav.index - 1] as string;
      if (await goTo(target, true)) {
        setNav((current) => ({ ...current, index: current.index - 1 }));
      }
      return;
    }
    if (currentPath !== kTvRoot && currentPath !== '/') {
      const cut = currentPath.replace(/\/+$/, '').lastIndexOf('/');
      const parent = cut <= 0 ? kTvRoot : currentPath.slice(0, cut);
      await goTo(parent || kTvRoot);
    }
  }, [nav, currentPath, goTo]);

  const goForward = useCallback(async () => {
    if (nav.index >= 0 && nav.index < nav.list.length - 1) {
      const target = nav.list[nav.index + 1] as string;
      if (await goTo(target, true)) {
        setNav((current) => ({ ...current, index: current.index + 1 }));
      }
    }
  }, [nav, goTo]);

  useEffect(() => {
    if (!connectedView) {
      return undefined;
    }
    const onMouseUp = (event: MouseEvent) => {
      if (event.button === 3) {
        void goBack();
      } else if (event.button === 4) {
        void goForward();
      }
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const back =
        (event.altKey && event.key === 'ArrowLeft') ||
        (event.metaKey && (event.key === '[' || event.key === 'ArrowLeft')) ||
        (event.key === 'Backspace' &&
          !inEditable(event.target) &&
          editing === null &&
          prompt === null);
      const forward =
        (event.altKey && event.key === 'ArrowRight') ||
        (event.metaKey && (event.key === ']' || event.key === 'ArrowRight'));
      if (back) {
        event.preventDefault();
        void goBack();
      } else if (forward) {
        event.preventDefault();
        void goForward();
      }
    };
    window.addEventListener('mouseup', onMouseUp);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('mouseup', onMouseUp);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [connectedView, goBack, goForward, editing, prompt]);

  // --- listing ----------------------------------------------------------------------------
  const shown = useMemo(
    () => sortEntries(webdav.files, sort.key, sort.order),
    [webdav.files, sort],
  );
  const shownNames = useMemo(() => shown.map((entry) => entry.basename), [shown]);
  const inRoot = currentPath === kTvRoot;

  const refresh = async () => {
    // Cleared before the listing, not after it: rows picked once the fresh listing shows stay
    // picked when the refresh ends.
    setSelected(kNoSelection);
    try {
      await webdavActions.fetchFiles();
      const state = webdavStore.get();
      const finished = (record: { status: string; message: string } | null) =>
        record !== null && (record.status === 'success' || record.message.includes('取消'));
      if (!uploads.busy && finished(state.currentUpload)) {
        webdavActions.clearUploadState();
        uploads.resetCounters();
      }
      if (!downloads.busy && finished(state.currentDownload)) {
        webdavActions.clearDownloadState();
        downloads.resetCounters();
      }
    } catch {
      toast('error', '刷新失败');
    }
  };

  // --- uploads ----------------------------------------------------------------------------
  const queueLocalPaths = (paths: string[], dir = webdavStore.get().currentPath) => {
    if (dir === kTvRoot) {
      toast('warning', '根目录下不允许上传文件');
      return;
    }
    const now = timestamp();
    uploads.enqueue(
      paths.map((localPath, index) => ({
        id: `local-${now}-${index}-${localPath}`,
        kind: 'localPath',
        displayName:
          localPath.slice(Math.max(localPath.lastIndexOf('/'), localPath.lastIndexOf('\\')) + 1) ||
          localPath,
        targetDirectory: dir,
        localPath,
      })),
    );
  };

  const queueBrowserFiles = (files: File[]) => {
    if (webdavStore.get().currentPath === kTvRoot) {
      toast('warning', '根目录下不允许上传文件');
      return;
    }
    const now = timestamp();
    const dir = webdavStore.get().currentPath;
    for (const file of files) {
      if (file.size > 2_147_483_648) {
        toast('warning', '超大文件上传时间较长，请保持程序前台并耐心等待');
      } else if (file.size > 104_857_600) {
        toast('warning', '大文件上传可能较慢，请耐心等待');
      }
    }
    uploads.enqueue(
      files.map((file, index) => ({
        id: `browser-${now}-${index}-${file.name}`,
        kind: 'browserFile',
        displayName: file.name,
        targetDirectory: dir,
        file,
      })),
    );
  };

  const chooseUploads = async () => {
    // The folder of the click: the user may browse on while the file dialog is open.
    const dir = webdavStore.get().currentPath;
    if (dir === kTvRoot) {
      toast('warning', '根目录下不允许上传文件');
      return;
    }
    const paths = await pickFiles().catch(() => []);
    if (paths.length > 0) {
      queueLocalPaths(paths, dir);
    }
  };

  useEffect(() => {
    if (launchTarget === null) {
      return undefined;
    }
    const stops = [
      listen('velmora://drag-enter', () => setDragOver(true)),
      listen('velmora://drag-over', () => setDragOver(true)),
      listen('velmora://drag-leave', () => setDragOver(false)),
      listen<{ paths?: string[] } | null>('velmora://drag-drop', (payload) => {
        setDragOver(false);
        const paths = payload?.paths ?? [];
        if (paths.length > 0) {
          queueLocalPaths(paths);
        }
      }),
    ];
    return () => {
      for (const stop of stops) {
        stop();
      }
    };
    // queueLocalPaths reads the store at call time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [launchTarget === null]);

  const onPageDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragOver(false);
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0) {
      queueBrowserFiles(files);
    }
  };

  // --- downloads --------------------------------------------------------------------------
  const queueDownloads = async (names: string[], autoOpen = false) => {
    // The folder of the click: the user may browse on while the folder dialog is open.
    const dir = webdavStore.get().currentPath;
    try {
      const byName = new Map(webdavStore.get().files.map((entry) => [entry.basename, entry]));
      const entries = names
        .map((name) => byName.get(name))
        .filter((entry): entry is DavEntry => entry !== undefined);
      const files = entries.filter((entry) => entry.type === 'file');
      const skipped = entries.length - files.length;
      if (files.length === 0) {
        toast('warning', skipped > 0 ? '所选内容中没有可下载的文件' : '没有可下载的文件');
        return;
      }
      const folder = await pickFolder('选择下载目录', await downloadDir());
      if (folder === null) {
        return;
      }
      if (skipped > 0) {
        toast('info', `已跳过 ${skipped} 个文件夹，开始下载 ${files.length} 个文件`);
      }
      const now = timestamp();
      downloads.enqueue(
        files.map((entry, index) => ({
          id:
            files.length > 1
              ? `download-${now}-${index}-${entry.basename}`
              : `download-${now}-${entry.basename}`,
          basename: entry.basename,
          displayName: entry.alias ?? entry.basename,
          saveFolder: folder,
          fileSize: entry.size,
          sourcePath: dir,
          ...(autoOpen ? { autoOpenAfterDownload: true } : {}),
        })),
      );
    } catch {
      toast('error', '下载失败');
    }
  };

  // --- opening ----------------------------------------------------------------------------
  const openFile = async (entry: DavEntry) => {
    const name = entry.basename;
    if (opening.current.has(name)) {
      toast('info', '该文件正在处理中，请稍候...');
      return;
    }
    if (!(await confirmOpenIfExecutable(name))) {
      return;
    }
    opening.current.add(name);
    const dir = webdavStore.get().currentPath;
    const key = remoteFileKey(deviceKey(), dir, name);
    let queued = false;
    try {
      const copy = await copies.resolve(key, name, entry.size);
      if (copy !== null) {
        await openFileExternally(copy);
        return;
      }
      const folder = await downloadDir();
      const remembered = copies.rememberedPath(key);
      const localPath = await nextFreeLocalPath(
        folder,
        name,
        async (path) => path !== remembered && (await localExists(path).catch(() => false)),
      );
      if (entry.size >= kOpenThroughQueueBytes) {
        const now = timestamp();
        joinLocalName(folder, name);
        downloads.enqueue([
          {
            id: `preview-download-${now}-${name}`,
            basename: name,
            displayName: entry.alias ?? name,
            saveFolder: folder,
            fileSize: entry.size,
            sourcePath: dir,
            autoOpenAfterDownload: true,
          },
        ]);
        queued = true;
        toast('info', '文件较大，正在下载中，下载完成后自动打开。');
        return;
      }
      const bytes = await webdavActions.downloadFile(name);
      if (bytes === undefined) {
        return;
      }
      await writeLocalFile(localPath, bytes);
      copies.remember(key, localPath);
      await openFileExternally(localPath);
    } catch (failure) {
      toast('error', `预览失败: ${messageOf(failure)}`);
    } finally {
      if (!queued) {
        opening.current.delete(name);
      }
    }
  };

  const openEditor = async (entry: DavEntry) => {
    try {
      const bytes = await webdavActions.downloadFile(entry.basename);
      const text = new TextDecoder('utf-8').decode(bytes ?? new Uint8Array());
      setEditing({ name: entry.basename, text, draft: text });
    } catch {
      toast('error', '无法打开文件进行编辑');
    }
  };

  const saveEditor = async () => {
    const current = editing;
    if (current === null) {
      return;
    }
    try {
      await webdavActions.createFile(current.name, current.draft);
      toast('success', '保存成功');
    } catch {
      toast('error', '保存失败');
    }
  };

  const onDoubleClick = (entry: DavEntry) => {
    if (entry.type === 'directory') {
      void goTo(`${currentPath}/${entry.basename}`.replace(/\/{2,}/g, '/'));
    } else if (isEditable(entry.basename)) {
      void openEditor(entry);
    } else {
      void openFile(entry);
    }
  };

  // --- creating, deleting -----------------------------------------------------------------
  const ask = (request: Omit<PromptRequest, 'settle'>) =>
    new Promise<string | null>((resolve) => {
      setPrompt({
        ...request,
        settle: (value) => {
          setPrompt(null);
          resolve(value);
        },
      });
    });

  const newFolder = async () => {
    const name = await ask({
      title: '新建文件夹',
      label: '请输入文件夹名称',
      okLabel: '创建',
      validate: newFolderNameError,
    });
    if (name === null) {
      return;
    }
    try {
      await webdavActions.createDirectory(name);
      toast('success', '创建成功');
    } catch {
      toast('error', '创建失败');
    }
  };

  const newFile = async () => {
    const name = await ask({
      title: '新建文件',
      label: '请输入文件名 (需包含扩展名，如 note.txt)',
      okLabel: '创建',
      validate: newFileNameError,
    });
    if (name === null) {
      return;
    }
    try {
      await webdavActions.createFile(name, '');
      toast('success', '创建成功');
    } catch {
      toast('error', '创建失败');
    }
  };

  const deleteOne = async (entry: DavEntry) => {
    const ok = await confirmModal({
      title: '删除文件',
      text: `确定要删除 "${entry.basename}" 吗?`,
      okLabel: '删除',
      cancelLabel: '取消',
    });
    if (!ok) {
      return;
    }
    try {
      await webdavActions.deleteFile(entry.basename);
      toast('success', '删除成功');
    } catch {
      toast('error', '删除失败');
    }
  };

  const deleteSelected = async () => {
    const names = [...selected];
    const ok = await confirmModal({
      title: '批量删除',
      text: `确定要删除选中的 ${names.length} 个文件吗?`,
      okLabel: '删除',
      cancelLabel: '取消',
    });
    if (!ok) {
      return;
    }
    try {
      const { client, currentPath: dir } = webdavStore.get();
      await Promise.all(
        names.map((name) =>
          client
            ?.remove(`${dir}/${name}`.replace(/\/{2,}/g, '/'))
            .catch((failure: unknown) =>
              logLine('Batch delete failed', { name, error: messageOf(failure) }, 'warn'),
            ),
        ),
      );
      toast('success', '删除完成');
      setSelected(kNoSelection);
      await webdavActions.fetchFiles();
    } catch {
      toast('error', '删除部分文件失败');
    }
  };

  // --- context menu -----------------------------------------------------------------------
  useEffect(() => {
    if (menu === null) {
      return undefined;
    }
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const openRowMenu = async (event: React.MouseEvent, entry: DavEntry) => {
    event.preventDefault();
    event.stopPropagation();
    if (inRoot) {
      return;
    }
    const names = selected.has(entry.basename) ? [...selected] : [entry.basename];
    if (!selected.has(entry.basename)) {
      setSelected(new Set(names));
    }
    const at = { x: event.clientX, y: event.clientY };
    let revealable = false;
    if (names.length === 1 && entry.type === 'file') {
      const key = remoteFileKey(deviceKey(), currentPath, entry.basename);
      revealable = (await copies.resolve(key, entry.basename, entry.size)) !== null;
    }
    setMenu({ ...at, onRow: true, revealable });
  };

  const openSpaceMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    if (inRoot) {
      return;
    }
    setSelected(kNoSelection);
    setMenu({ x: event.clientX, y: event.clientY, onRow: false, revealable: false });
  };

  const reveal = async () => {
    const [name] = selected;
    const entry = shown.find((item) => item.basename === name);
    if (entry === undefined) {
      return;
    }
    const copy = await copies.resolve(
      remoteFileKey(deviceKey(), currentPath, entry.basename),
      entry.basename,
      entry.size,
    );
    if (copy === null) {
      toast('warning', '该文件尚未下载到本地，请先下载后再打开文件位置');
      return;
    }
    try {
      await revealFileInExplorer(copy);
      setMenu(null);
    } catch {
      toast('error', '无法在文件管理器中打开');
    }
  };

  // --- device switcher --------------------------------------------------------------------
  const openSwitcher = async () => {
    const [history, scan] = await Promise.all([readHistory(), readLastScan()]);
    const ips = new Set(history.map((entry) => entry.ip));
    setSwitcherDevices([...history, ...scan.filter((entry) => !ips.has(entry.ip))]);
    setSwitcherSearch('');
    setSwitcherOpen(true);
  };

  const backToList = () => {
    webdavActions.reset();
    setShownName('');
    setSwitcherOpen(false);
  };

  const switcherName =
    shownName ||
    webdav.currentDevice?.name ||
    launchTarget?.name ||
    deviceName ||
    defaultIp ||
    '未知设备';

  // --- render -----------------------------------------------------------------------------
  if (!connectedView) {
    // A window opened for one device never scans for others while it connects.
    if (launchTarget !== null && isConnecting) {
      return (
        <div className="files-root">
          <div className="files-connecting" role="status">
            {stageMessage}
          </div>
        </div>
      );
    }
    if (launchTarget !== null) {
      return (
        <section className="files-unavailable" aria-label="文件管理">
          <h1>电视文件管理暂时不可用</h1>
          <p>{error || '正在尝试自动唤起电视端“我的文件”，请稍后重试。'}</p>
          <button
            type="button"
            className="primary"
            onClick={() => {
              setError('');
              if (launchDevice !== null) {
                void connectDevice(launchDevice, true);
              }
            }}
          >
            重试进入
          </button>
        </section>
      );
    }
    return (
      <div className="files-root">
        <WebDavDeviceList
          ref={deviceList}
          connectedDevice={defaultIp === '' ? null : { ip: defaultIp }}
          onConnect={(device) => void connectDevice(device, false)}
          onScanComplete={(ips) => {
            if (defaultIp !== '') {
              onDeviceStatusChange?.(ips.includes(defaultIp));
            }
          }}
        />
        {isConnecting && (
          <div className="files-connecting" role="status">
            {stageMessage}
          </div>
        )}
      </div>
    );
  }

  const crumbs = breadcrumbs(currentPath);
  const [onlySelected] = selected.size === 1 ? selected : [];
  const selectedEntry =
    onlySelected === undefined ? undefined : shown.find((entry) => entry.basename === onlySelected);

  return (
    <section
      className="files-manager"
      aria-label="文件管理"
      onDragOver={(event) => {
        event.preventDefault();
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={onPageDrop}
    >
      <header className="files-header">
        <div>
          <h1>文件管理</h1>
          <p className="files-muted">
            管理Velmora电视端-&gt;我的文件或局域网中其他Velmora客户端共享的文件
          </p>
        </div>
      </header>
      <div className="files-toolbar" role="toolbar" aria-label="工具栏">
        <button type="button" disabled={!canBack} onClick={() => void goBack()}>
          后退
        </button>
        <button type="button" disabled={!canForward} onClick={() => void goForward()}>
          前进
        </button>
        <button type="button" disabled={inRoot} onClick={() => void goTo(kTvRoot)}>
          根目录
        </button>
        <button type="button" onClick={() => void refresh()}>
          刷新
        </button>
        <button type="button" onClick={() => void chooseUploads()}>
          上传文件
        </button>
        <nav className="files-crumbs" aria-label="路径">
          {crumbs.map((crumb) => (
            <button key={crumb.path} type="button" onClick={() => void goTo(crumb.path)}>
              {crumb.label}
            </button>
          ))}
        </nav>
      </div>
      <TransferPanel
        verb="上传"
        record={webdav.currentUpload}
        snapshot={uploadSnapshot}
        nextName={uploadSnapshot.pending[0]?.displayName}
        onCancel={() => void uploads.cancel()}
      />
      <TransferPanel
        verb="下载"
        record={webdav.currentDownload}
        snapshot={downloadSnapshot}
        nextName={downloadSnapshot.pending[0]?.displayName}
        onCancel={() => void downloads.cancel()}
      />
      <div className="files-switcher">
        <span>
          当前进入 <strong>{switcherName}</strong> 的媒体库
        </span>
        <button type="button" onClick={() => void openSwitcher()}>
          切换设备
        </button>
        {switcherOpen && (
          <div className="files-switcher-list" role="dialog" aria-label="切换设备">
            <input
              type="search"
              placeholder="搜索设备..."
              value={switcherSearch}
              onChange={(event) => setSwitcherSearch(event.target.value)}
            />
            {(() => {
              const matches = switcherDevices.filter((device) =>
                matchesSearch(device, switcherSearch),
              );
              if (matches.length === 0) {
                return <p className="files-empty">未找到匹配设备</p>;
              }
              return (
                <ul>
                  {matches.map((device) => (
                    <li key={`${device.id}-${device.ip}`}>
                      <button
                        type="button"
                        onClick={() => {
                          setSwitcherOpen(false);
                          void connectDevice(device, false);
                        }}
                      >
                        <span>{device.name}</span>
                        {webdav.config.url.includes(device.ip) && (
                          <span className="badge">当前</span>
                        )}
                        <span className="files-muted">
                          {device.ip} • {typeLabel(device.type)}
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              );
            })()}
            <button type="button" onClick={backToList}>
              返回设备列表页
            </button>
          </div>
        )}
      </div>
      <FileTable
        entries={shown}
        names={shownNames}
        selected={selected}
        sort={sort}
        busy={busy}
        inRoot={inRoot}
        onSort={(key) => setSort(nextSort(sort, key))}
        onSelect={setSelected}
        onOpen={onDoubleClick}
        onRowMenu={(event, entry) => void openRowMenu(event, entry)}
        onSpaceMenu={openSpaceMenu}
        onDownload={(entry) => void queueDownloads([entry.basename])}
        onDelete={(entry) => void deleteOne(entry)}
      />
      <footer className="files-footer">
        <strong>操作提示：</strong>
        <span>Shift 可连续多选</span>
        <span>双击可打开文件或文件夹</span>
        <span>右键空白处可新建文件夹或文件</span>
        <span>右键文件或选中后右键可下载、删除</span>
      </footer>
      {menu !== null && (
        <ul className="files-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
          {menu.onRow ? (
            <>
              {selectedEntry !== undefined && isEditable(selectedEntry.basename) && (
                <li role="menuitem" onClick={() => void openEditor(selectedEntry)}>
                  编辑
                </li>
              )}
              <li role="menuitem" onClick={() => void queueDownloads([...selected])}>
                下载所选
              </li>
              {selectedEntry !== undefined && selectedEntry.type === 'file' && (
                <li
                  role="menuitem"
                  aria-disabled={!menu.revealable}
                  onClick={(event) => {
                    if (!menu.revealable) {
                      event.stopPropagation();
                      return;
                    }
                    void reveal();
                  }}
                >
                  在文件管理器中打开
                </li>
              )}
              <li role="menuitem" onClick={() => void deleteSelected()}>
                删除所选
              </li>
            </>
          ) : (
            <>
              <li role="menuitem" onClick={() => void newFolder()}>
                新建文件夹
              </li>
              <li role="menuitem" onClick={() => void newFile()}>
                新建文件
              </li>
            </>
          )}
        </ul>
      )}
      {dragOver && (
        <div className="files-drop-overlay" aria-hidden="true">
          <strong>释放以上传文件</strong>
          <span>将文件拖放到此处即可上传</span>
        </div>
      )}
      {isConnecting && (
        <div className="files-connecting" role="status">
          {stageMessage}
        </div>
      )}
      {prompt !== null && <PromptDialog request={prompt} />}
      {editing !== null && (
        <div className="modal-backdrop">
          <div
            className="modal files-editor"
            role="dialog"
            aria-label={`编辑文件: ${editing.name}`}
          >
            <header>
              <h2>编辑文件: {editing.name}</h2>
            </header>
            <CodeEditor
              initialText={editing.text}
              extension={extensionOf(editing.name)}
              onChange={(draft) =>
                setEditing((current) => (current === null ? null : { ...current, draft }))
              }
              onSave={() => void saveEditor()}
            />
            <footer className="button-row">
              <button type="button" onClick={() => setEditing(null)}>
                取消
              </button>
              <button type="button" className="primary" onClick={() => void saveEditor()}>
                保存
              </button>
            </footer>
          </div>
        </div>
      )}
    </section>
  );
}
