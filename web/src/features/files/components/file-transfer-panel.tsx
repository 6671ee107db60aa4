// The main window's "transfer" view: every peer is a conversation that files and texts are sent
// into; "本机" shows what other computers sent here. It lives while other views are shown.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
} from 'react';

import {
  appDataDir,
  appLocalDataDir,
  checkTransferServerStatus,
  createFileBrowserWindow,
  deleteLocalFile,
  downloadDir,
  ensureTransferServerStarted,
  homeDir,
  loadIncomingFileTransferRecords,
  removeIncomingFileTransferRecord,
} from '@/features/files/api/file-transfer-commands';
import { openFileExternally } from '@/features/files/api/open-file-externally';
import { pickFiles } from '@/features/files/api/pick-paths';
import { revealFileInExplorer } from '@/features/files/api/reveal-file-in-explorer';
import { FileTransferComposer } from '@/features/files/components/file-transfer-composer';
import {
  addressLine,
  FileTransferConversationList,
  isMediaLibrary,
  type ManualDeviceInput,
} from '@/features/files/components/file-transfer-conversation-list';
import {
  FileTransferMessageList,
  type MessageAction,
  type MessageSources,
} from '@/features/files/components/file-transfer-message-list';
import {
  deviceEntries,
  fileTransferActions,
  fileTransferStore,
  selectedConversation,
  useFileTransfer,
} from '@/features/files/stores/file-transfer-store';
import { useWebdav, webdavActions } from '@/features/files/stores/webdav-store';
import type { WebdavUploadProgress } from '@/features/files/types/webdav';
import { localBaseName } from '@/features/files/utils/dav-paths';
import { confirmOpenIfExecutable } from '@/features/files/utils/executable-prompt';
import {
  hasLocalFile,
  kAdapterPollMs,
  kRescanDebounceMs,
  kTvRefusal,
  targetDirectory,
  uploadHint,
} from '@/features/files/utils/file-transfer-format';
import {
  deviceKind,
  fileTypeOf,
  kInboxConversationId,
  kSharePort,
  tvAccepts,
  type IncomingFileTransferRecord,
  type TransferDevice,
  type TransferMessage,
} from '@/features/files/utils/file-transfer-model';
import { NetworkRescan, networkSignature } from '@/features/files/utils/file-transfer-network';
import {
  logTransfer,
  messageOf,
  storeInOutbox,
  storeTextFile,
  uploadMessage,
  type ActiveUpload,
} from '@/features/files/utils/file-transfer-send';
import { listen } from '@/lib/bridge';
import { getNetworkAdapters } from '@/lib/network-identity';
import { confirmModal, toast } from '@/lib/ui/notify';

import './file-transfer.css';

export type TransferConnectedDevice = { name?: string | null; ip?: string | null } | null;

type SendInput = { path: string } | { file: File };

const kFileTexts = {
  prepare: 'prepare upload',
  succeeded: 'upload succeeded',
  failed: 'upload failed',
};
const kTextTexts = {
  prepare: 'prepare text upload',
  succeeded: 'text upload succeeded',
  failed: 'text upload failed',
};

function connectedIp(device: TransferConnectedDevice): string {
  return (device?.ip ?? '').split(':')[0] ?? '';
}

// The conversation a record lands in.
function recordConversationId(record: IncomingFileTransferRecord): string {
  return record.targetServiceRole === 'share' && record.fromIp !== null && record.fromIp !== ''
    ? `pc:${record.fromIp}:share`
    : kInboxConversationId;
}

function selectAfterRecords(records: IncomingFileTransferRecord[]): void {
  const last = records.at(-1);
  if (last === undefined) {
    return;
  }
  const state = fileTransferStore.get();
  const selected = state.selectedConversationId;
  const target = recordConversationId(last);
  const device =
    selected === '' ? undefined : fileTransferActions.getDeviceByConversationId(selected);
  const take =
    selected === kInboxConversationId ||
    (device === undefined && selected === '') ||
    (device !== undefined &&
      device.isInbox !== true &&
      (device.ip === last.fromIp || device.name === last.fromDeviceName));
  if (take && state.conversations.some((item) => item.id === target)) {
    fileTransferActions.selectConversation(target);
  }
}

async function loadRecordsOrEmpty(): Promise<IncomingFileTransferRecord[]> {
  const records = await loadIncomingFileTransferRecords().catch(() => null);
  return Array.isArray(records) ? records : [];
}

function showFailure(error: unknown, fallback: string): void {
  const text = messageOf(error);
  toast('error', text === '' ? fallback : text);
}

export function FileTransferPanel(props: {
  active: boolean;
  connectedDevice: TransferConnectedDevice;
}) {
  const state = useFileTransfer();
  const webdav = useWebdav();
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const [activeUpload, setActiveUploadState] = useState<ActiveUpload | null>(null);
  const activeRef = useRef<ActiveUpload | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [sources, setSources] = useState<MessageSources>({ roots: [], inboxPort: 0 });
  const connectedRef = useRef(props.connectedDevice);
  useLayoutEffect(() => {
    connectedRef.current = props.connectedDevice;
  }, [props.connectedDevice]);

  const setActive = useCallback((next: ActiveUpload | null) => {
    activeRef.current = next;
    setActiveUploadState(next);
  }, []);

  const conversation = selectedConversation(state);
  const entries = useMemo(() => deviceEntries(state), [state]);
  const device =
    state.selectedConversationId === ''
      ? undefined
      : fileTransferActions.getDeviceByConversationId(state.selectedConversationId);
  const inboxSelected = state.selectedConversationId === kInboxConversationId;
  const canReceive = device !== undefined && !inboxSelected;

  const scan = useCallback(async () => {
    try {
      const devices = await fileTransferActions.scanDevices(connectedIp(connectedRef.current));
      logTransfer('info', 'scan devices finished', {
        devices: devices.map((item) => ({ name: item.name, ip: item.ip, port: item.port })),
      });
    } catch (error) {
      showFailure(error, '扫描设备失败');
    }
  }, []);

  // Creation: store, records, scan, network signature, selection; then events and polls.
  useEffect(() => {
    let live = true;
    const rescan = new NetworkRescan(
      {
        scan,
        isScanning: () => fileTransferStore.get().scanning,
        log: (level, text, details) => logTransfer(level, text, details),
      },
      kRescanDebounceMs,
      {
        setTimeout: (run, ms) => window.setTimeout(run, ms),
        clearTimeout: (handle) => window.clearTimeout(handle as number),
      },
    );
    const checkNetwork = async (source: 'poll' | 'connection' | 'initial') => {
      const adapters = await getNetworkAdapters().catch(() => null);
      if (live) {
        rescan.observe(networkSignature(adapters), source);
        await fileTransferActions.refreshInboxAddress();
      }
    };
    const unlisteners: (() => void)[] = [];
    const start = async () => {
      await fileTransferActions.initialize();
      const records = await loadRecordsOrEmpty();
      if (await fileTransferActions.syncIncomingRecords(records)) {
        selectAfterRecords(records);
      }
      await scan();
      await checkNetwork('initial');
      if (!live) {
        return;
      }
      const ip = connectedIp(connectedRef.current);
      const connected =
        ip === '' ? undefined : fileTransferStore.get().devices.find((item) => item.ip === ip);
      if (connected !== undefined) {
        await fileTransferActions.selectDevice(connected);
      } else if (fileTransferStore.get().selectedConversationId === '') {
        const first = deviceEntries()[0];
        if (first !== undefined) {
          fileTransferActions.selectConversation(first.conversationId);
        }
      }
    };
    void start();
    const [roots, port] = [
      Promise.all(
        [appDataDir, appLocalDataDir, homeDir, downloadDir].map((get) => get().catch(() => '')),
      ),
      checkTransferServerStatus().catch(() => null),
    ];
    void Promise.all([roots, port]).then(([list, info]) => {
      if (live) {
        setSources((current) => ({
          roots: list.filter((item) => item !== ''),
          inboxPort: current.inboxPort > 0 ? current.inboxPort : (info?.port ?? 0),
        }));
      }
    });
    unlisteners.push(
      listen<IncomingFileTransferRecord>('file-transfer-incoming-received', (record) => {
        void (async () => {
          const records = await loadRecordsOrEmpty();
          const list = records.some((item) => item.id === record.id)
            ? records
            : [...records, record];
          if (await fileTransferActions.syncIncomingRecords(list)) {
            selectAfterRecords([record]);
          }
        })();
      }),
      listen<{ enabled?: boolean }>('file-transfer-receive-enabled-changed', (payload) => {
        void fileTransferActions.setReceiveEnabled(payload?.enabled !== false);
      }),
      listen<WebdavUploadProgress>('webdav-upload-progress', (event) => {
        const active = activeRef.current;
        if (active === null) {
          return;
        }
        const status =
          event.status === 'error'
            ? 'error'
            : event.status === 'success' || event.progress >= 100
              ? 'success'
              : 'uploading';
        webdavActions.setUploadState({
          fileName: event.file_name,
          fileSize: event.file_size,
          uploadedBytes: event.uploaded_bytes,
          progress: event.progress,
          status,
          message: event.message,
        });
        void fileTransferActions.updateMessageStatus(active.conversationId, active.messageId, {
          status: status === 'error' ? 'failed' : status,
          progress: event.progress,
          fileSize: event.file_size,
          ...(status === 'error' ? { error: event.message } : {}),
        });
      }),
    );
    const online = () => {
      logTransfer('info', 'network online');
      rescan.schedule('online');
    };
    const offline = () => logTransfer('warn', 'network offline');
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    const connection = (navigator as Navigator & { connection?: EventTarget }).connection;
    const changed = () => void checkNetwork('connection');
    connection?.addEventListener('change', changed);
    const poll = window.setInterval(() => void checkNetwork('poll'), kAdapterPollMs);
    return () => {
      live = false;
      rescan.stop();
      window.clearInterval(poll);
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
      connection?.removeEventListener('change', changed);
      for (const unlisten of unlisteners) {
        unlisten();
      }
    };
  }, [scan]);

  // A later mirroring device selects its conversation when it is known.
  const connectedAddress = connectedIp(props.connectedDevice);
  useEffect(() => {
    if (connectedAddress === '' || !fileTransferStore.get().initialized) {
      return;
    }
    const known = fileTransferStore.get().devices.find((item) => item.ip === connectedAddress);
    if (known !== undefined) {
      void fileTransferActions.selectDevice(known);
    }
  }, [connectedAddress]);

  // The inbox's own files are read from the local transfer server.
  useEffect(() => {
    if (!inboxSelected || sources.inboxPort > 0) {
      return;
    }
    let live = true;
    void (async () => {
      const info =
        (await checkTransferServerStatus().catch(() => null)) ??
        (await ensureTransferServerStarted().catch(() => null));
      if (live && info !== null && info.port > 0) {
        setSources((current) => ({ ...current, inboxPort: info.port }));
      }
    })();
    return () => {
      live = false;
    };
  }, [inboxSelected, sources.inboxPort]);

  const refusal = (): string | null => {
    const current = fileTransferStore.get();
    if (current.selectedConversationId === '' || device === undefined) {
      return '请先在左侧选择设备';
    }
    if (current.selectedConversationId === kInboxConversationId) {
      return '本机会话仅展示已收到的文件';
    }
    return null;
  };

  const sendInputs = async (inputs: SendInput[]) => {
    const refused = refusal();
    if (refused !== null) {
      toast('warning', refused);
      return;
    }
    if (inputs.length === 0 || device === undefined) {
      return;
    }
    const target = device;
    const kind = deviceKind(target);
    sendingRef.current = true;
    setSending(true);
    logTransfer('info', 'send inputs started', { count: inputs.length, device: target.name });
    try {
      for (const input of inputs) {
        const name = 'file' in input ? input.file.name : localBaseName(input.path);
        const type = fileTypeOf(name);
        const options =
          'file' in input
            ? {
                fileName: name,
                fileSize: input.file.size,
                ...(type === 'image' || type === 'video'
                  ? { previewUrl: URL.createObjectURL(input.file) }
                  : {}),
              }
            : { fileName: name };
        if (kind === 'tv' && !tvAccepts(type)) {
          const refusedMessage = await fileTransferActions.createOutgoingMessage(
            target,
            'file' in input ? '' : input.path,
            options,
          );
          await fileTransferActions.updateMessageStatus(
            fileTransferStore.get().selectedConversationId,
            refusedMessage.id,
            { status: 'failed', progress: 0, error: kTvRefusal },
          );
          toast('error', kTvRefusal);
          continue;
        }
        try {
          const localPath = 'file' in input ? await storeInOutbox(input.file) : input.path;
          const message = await fileTransferActions.createOutgoingMessage(
            target,
            localPath,
            options,
          );
          const conversationId = fileTransferStore.get().selectedConversationId;
          const directory = targetDirectory(kind, type, 'file');
          const ok = await uploadMessage(
            target,
            conversationId,
            message,
            directory,
            setActive,
            kFileTexts,
          );
          if (!ok) {
            const failed = fileTransferStore
              .get()
              .conversations.find((item) => item.id === conversationId)
              ?.messages.find((item) => item.id === message.id);
            toast('error', failed?.error ?? '发送失败');
          }
        } catch (error) {
          showFailure(error, '发送失败');
        }
      }
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const sendText = async (text: string) => {
    const refused = refusal();
    if (refused !== null) {
      toast('warning', refused);
      return;
    }
    if (text.trim() === '' || device === undefined) {
      return;
    }
    const target = device;
    sendingRef.current = true;
    setSending(true);
    try {
      const stored = await storeTextFile(text);
      const message = await fileTransferActions.createOutgoingMessage(target, stored.path, {
        fileName: stored.name,
        fileSize: stored.size,
        messageKind: 'text',
        textContent: text,
      });
      const conversationId = fileTransferStore.get().selectedConversationId;
      const directory = targetDirectory(deviceKind(target), 'file', 'text');
      if (
        !(await uploadMessage(target, conversationId, message, directory, setActive, kTextTexts))
      ) {
        toast('error', '文字发送失败');
      }
    } catch (error) {
      showFailure(error, '文字发送失败');
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const retry = async (message: TransferMessage) => {
    if (sendingRef.current) {
      toast('warning', '当前有发送任务进行中，请稍后再试');
      return;
    }
    const refused = refusal();
    if (refused !== null) {
      toast('warning', refused);
      return;
    }
    if (message.direction !== 'outgoing') {
      toast('warning', '仅支持重试发送自己发出的消息');
      return;
    }
    if (device === undefined || message.status !== 'failed' || !hasLocalFile(message)) {
      return;
    }
    const conversationId = fileTransferStore.get().selectedConversationId;
    const kind = deviceKind(device);
    if (kind === 'tv' && message.messageKind !== 'text' && !tvAccepts(message.fileType)) {
      await fileTransferActions.updateMessageStatus(conversationId, message.id, {
        status: 'failed',
        progress: 0,
        error: kTvRefusal,
      });
      toast('error', kTvRefusal);
      return;
    }
    sendingRef.current = true;
    setSending(true);
    try {
      const directory = targetDirectory(kind, message.fileType, message.messageKind);
      const texts = message.messageKind === 'text' ? kTextTexts : kFileTexts;
      await uploadMessage(device, conversationId, message, directory, setActive, texts);
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const pick = async () => {
    const refused = refusal();
    if (refused !== null) {
      toast('warning', refused);
      return;
    }
    const paths = await pickFiles().catch(() => [] as string[]);
    await sendInputs(paths.map((path) => ({ path })));
  };

  const messageAction = async (action: MessageAction, message: TransferMessage) => {
    if (action === 'retry') {
      await retry(message);
      return;
    }
    const local = hasLocalFile(message);
    const path = message.localPath ?? '';
    if (action === 'open') {
      if (!local) {
        toast('warning', '当前消息没有可打开的本地文件');
        return;
      }
      // Unsupported kinds, .desktop and .AppImage files may run as programs.
      if (!(await confirmOpenIfExecutable(localBaseName(path)))) {
        return;
      }
      await openFileExternally(path).catch((error: unknown) => showFailure(error, '打开文件失败'));
      return;
    }
    if (action === 'reveal') {
      if (!local) {
        toast('warning', '当前消息没有可定位的本地文件');
        return;
      }
      await revealFileInExplorer(path).catch((error: unknown) =>
        showFailure(error, '打开文件管理器失败'),
      );
      return;
    }
    if (!local) {
      toast('warning', '当前消息没有可删除的本地文件');
      return;
    }
    const incoming = message.direction === 'incoming';
    const ok = await confirmModal({
      title: '删除文件',
      text: `删除后将移除本地文件“${message.fileName}”${incoming ? '和接收记录' : ''}。`,
      okLabel: '删除',
      cancelLabel: '取消',
    });
    if (!ok) {
      return;
    }
    try {
      await deleteLocalFile(path);
      if (incoming) {
        await removeIncomingFileTransferRecord(message.id);
      }
      const conversationId = incoming
        ? message.deviceType === 'inbox'
          ? kInboxConversationId
          : fileTransferStore.get().selectedConversationId
        : fileTransferStore.get().selectedConversationId;
      await fileTransferActions.removeMessage(conversationId, message.id);
      toast('success', '文件已删除');
    } catch (error) {
      showFailure(error, '删除文件失败');
    }
  };

  const openPeer = async () => {
    try {
      if (inboxSelected) {
        const info = await ensureTransferServerStarted();
        await openFileExternally(`${info.path.replace(/\/+$/, '')}/VelmoraCast_Files`);
        return;
      }
      if (device !== undefined && deviceKind(device) === 'pc' && !(device.port > 0)) {
        toast('warning', '当前设备没有可用端口，请先扫描设备后再打开文件管理');
        return;
      }
      let payload: string | null = null;
      if (device !== undefined) {
        payload = JSON.stringify({
          name: device.name,
          ip: device.ip,
          ...(device.port > 0 ? { port: device.port } : {}),
          type: device.type,
          username: device.username ?? '',
          password: device.password ?? '',
          serviceRole: device.serviceRole,
          platform: device.platform,
        });
      } else if (connectedIp(props.connectedDevice) !== '') {
        const ip = connectedIp(props.connectedDevice);
        payload = JSON.stringify({
          name: props.connectedDevice?.name || ip,
          ip,
          port: 5990,
          type: 'tv',
        });
      }
      await createFileBrowserWindow(payload);
    } catch (error) {
      showFailure(error, '打开文件管理失败');
    }
  };

  const manualAdd = async (input: ManualDeviceInput): Promise<boolean> => {
    const ip = input.ip.trim();
    if (ip === '') {
      toast('warning', '请填写 IP 地址');
      return false;
    }
    if (input.type === 'tv' && input.port.trim() === '') {
      toast('warning', '请填写端口');
      return false;
    }
    try {
      const stored = await fileTransferActions.addManualDevice({
        name: input.name.trim() === '' ? ip : input.name.trim(),
        ip,
        port: input.type === 'tv' ? Number(input.port.trim()) : 0,
        username: input.username,
        password: input.password,
        type: input.type,
        lastSeen: '刚刚',
        isOnline: false,
      });
      await fileTransferActions.selectDevice(stored);
      toast('success', '设备已添加并保存');
      return true;
    } catch (error) {
      showFailure(error, '添加设备失败');
      return false;
    }
  };

  const removeDevice = async (conversationId: string) => {
    const target = fileTransferActions.getDeviceByConversationId(conversationId);
    const ok = await confirmModal({
      title: '删除设备',
      text: `删除后将不再保留“${target?.name ?? conversationId}”这个手动保存设备，需重新添加才会再次出现。`,
      okLabel: '删除',
      cancelLabel: '取消',
    });
    if (!ok) {
      return;
    }
    await fileTransferActions.removeSavedDevice(conversationId);
    toast('success', '设备已删除');
  };

  const sendInputsRef = useRef(sendInputs);
  const canReceiveRef = useRef(canReceive);
  useLayoutEffect(() => {
    sendInputsRef.current = sendInputs;
    canReceiveRef.current = canReceive;
  });

  // The window's own file drags, followed only while this is the shown view.
  useEffect(() => {
    if (!props.active) {
      return undefined;
    }
    const enter = () => setDragOver(canReceiveRef.current);
    const offs = [
      listen('velmora://drag-enter', enter),
      listen('velmora://drag-over', enter),
      listen('velmora://drag-leave', () => setDragOver(false)),
      listen<{ paths?: string[] } | null>('velmora://drag-drop', (payload) => {
        setDragOver(false);
        const paths = Array.isArray(payload?.paths) ? payload.paths : [];
        void sendInputsRef.current(paths.map((path) => ({ path })));
      }),
    ];
    return () => {
      setDragOver(false);
      for (const off of offs) {
        off();
      }
    };
  }, [props.active]);

  const onAreaDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    const files = [...event.dataTransfer.files];
    void sendInputs(files.map((file) => ({ file })));
  };

  const activeMessageId = activeUpload?.messageId ?? null;
  const hint = activeMessageId === null ? null : uploadHint(webdav.currentUpload?.message);
  const peerLabel = inboxSelected
    ? '打开目录'
    : device !== undefined && (isMediaLibrary(device) || device.port === kSharePort)
      ? '浏览媒体库'
      : '文件管理';
  const heading = device?.name ?? '文件传输';
  const subline =
    device === undefined
      ? '选择设备后可直接发送文件到会话中'
      : addressLine(device as TransferDevice, true);
  const overlay = dragOver && props.active;

  return (
    <section className="ft-panel" aria-label="文件传输">
      <FileTransferConversationList
        devices={entries}
        selectedConversationId={state.selectedConversationId}
        searchQuery={state.searchQuery}
        scanning={state.scanning}
        onSearchQuery={fileTransferActions.setSearchQuery}
        onScan={() => void scan()}
        onSelect={(id) => {
          const target = fileTransferActions.getDeviceByConversationId(id);
          if (target === undefined) {
            fileTransferActions.selectConversation(id);
          } else {
            void fileTransferActions.selectDevice(target);
          }
        }}
        onManualAdd={manualAdd}
        onRemove={(id) => void removeDevice(id)}
      />
      <div className="ft-main">
        <header className="ft-heading">
          <div>
            <h1>{heading}</h1>
            <p className="files-muted">{subline}</p>
          </div>
          <button type="button" onClick={() => void openPeer()}>
            {peerLabel}
          </button>
        </header>
        <div
          className="ft-area"
          onDragOver={(event) => {
            event.preventDefault();
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={onAreaDrop}
        >
          <FileTransferMessageList
            conversation={conversation}
            activeUploadMessageId={activeMessageId}
            activeUploadHint={hint}
            sources={sources}
            onAction={(action, message) => void messageAction(action, message)}
            onPick={() => void pick()}
          />
          {overlay && (
            <div className="ft-overlay" role="status">
              {canReceive ? (
                <>
                  <strong>释放以上传文件</strong>
                  <p>将文件拖放到当前会话区域即可上传</p>
                  <p>发送到 {device.name}，TV 设备会自动分配目录</p>
                </>
              ) : inboxSelected ? (
                <>
                  <strong>本机会话不支持发送</strong>
                  <p>这里只展示接收成功后写入私有目录的文件</p>
                </>
              ) : (
                <>
                  <strong>请先选择设备</strong>
                  <p>选择左侧设备后可拖放文件到会话区上传</p>
                </>
              )}
            </div>
          )}
        </div>
        {!inboxSelected && (
          <FileTransferComposer
            disabled={!canReceive}
            sending={sending}
            targetName={canReceive ? device.name : ''}
            onPick={() => void pick()}
            onDropFiles={(list) => void sendInputs(list.map((file) => ({ file })))}
            onPasteFiles={(list) => void sendInputs(list.map((file) => ({ file })))}
            onPasteLocalPaths={(paths) => void sendInputs(paths.map((path) => ({ path })))}
            onSendText={(text) => void sendText(text)}
          />
        )}
      </div>
    </section>
  );
}
