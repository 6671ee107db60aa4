// The page half of file-transfer.bench.ts, loaded into Chromium through Vite: the page's own
// store modules over a bridge that answers at once, driven by upload progress events paced at
// their rate. Everything measured here is main-thread work of the page.
type Conversation = {
  id: string;
  messages: { id: string; status: string; progress: number; fileSize?: number }[];
};

// The members of the page's modules the benchmark drives. Typed here, not imported: the page's
// modules declare the page's globals, which the node typecheck of bench/ declares differently.
type BridgeModule = {
  setTransportForTests(
    transport: {
      kind: string;
      listen: () => () => undefined;
      invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    } | null,
  ): void;
};
type StoreModule = {
  fileTransferActions: {
    initialize(): Promise<void>;
    updateMessageStatus(
      conversationId: string,
      messageId: string,
      patch: { status: string; progress: number; fileSize: number },
    ): Promise<void>;
  };
  fileTransferStore: { get(): { conversations: Conversation[] } };
  resetFileTransferStore(): void;
};
type WebdavModule = {
  webdavActions: {
    setUploadState(record: {
      fileName: string;
      fileSize: number;
      uploadedBytes: number;
      progress: number;
      status: string;
      message: string;
    }): void;
  };
};

export type PageConfig = {
  conversations: number;
  messages: number;
  eventsPerSecond: number;
  seconds: number;
};

export type PageFigures = {
  perEventMs: number[];
  // Each write's share of the wire: the JSON of its call, as both transports make it.
  writeMs: number[];
  // Calls of "plugin:store|set" for a conversation key, by key.
  writesByKey: Record<string, number>;
  // Writes made while the progress events ran (the final status's write excluded).
  progressWrites: number;
  elapsedS: number;
  storedBytes: number;
  // The uploaded message as a fresh page loads it from the stored values after the run.
  reloaded: { conversations: number; status: string; progress: number } | null;
};

const kConversationsKey = 'file_transfer_conversations';

function storedConversations(config: PageConfig, now: number): unknown[] {
  return Array.from({ length: config.conversations }, (_, c) => ({
    id: `10.1.${c}.2:5990`,
    deviceId: `10.1.${c}.2:5990`,
    deviceName: `TV ${c}`,
    deviceType: 'tv',
    deviceIp: `10.1.${c}.2`,
    devicePort: 5990,
    updatedAt: new Date(now - c * 60_000).toISOString(),
    messages: Array.from({ length: config.messages }, (_, m) => {
      const at = new Date(now - c * 60_000 - (config.messages - m) * 1000).toISOString();
      return {
        id: `msg_${c}_${m}`,
        direction: 'outgoing',
        deviceId: `10.1.${c}.2:5990`,
        deviceName: `TV ${c}`,
        deviceType: 'tv',
        fileName: `photo-${m}.jpg`,
        fileType: 'image',
        messageKind: 'file',
        localPath: `/home/user/Pictures/photo-${m}.jpg`,
        remotePath: `/ov_files/images/photo-${m}.jpg`,
        fileSize: 2_000_000 + m,
        progress: 100,
        status: 'success',
        createdAt: at,
        updatedAt: at,
      };
    }),
  }));
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, Math.max(0, ms)));

export async function run(config: PageConfig): Promise<PageFigures> {
  // Absolute, so that Vite's client marks nothing on the way: the page's modules import each
  // other under these very addresses.
  const load = <T>(path: string) =>
    import(/* @vite-ignore */ new URL(path, location.origin).href) as Promise<T>;
  const bridge = await load<BridgeModule>('/src/lib/bridge.ts');
  const store = await load<StoreModule>('/src/features/files/stores/file-transfer-store.ts');
  const webdav = await load<WebdavModule>('/src/features/files/stores/webdav-store.ts');

  const values: Record<string, unknown> = {
    [kConversationsKey]: storedConversations(config, Date.now()),
  };
  const writeMs: number[] = [];
  const writesByKey: Record<string, number> = {};
  let counting = false;
  bridge.setTransportForTests({
    kind: 'fake',
    listen: () => () => undefined,
    invoke: (cmd, args) => {
      const begin = performance.now();
      JSON.stringify({ id: 1, cmd, args });
      const key = String(args.key);
      if (counting && cmd === 'plugin:store|set' && key.startsWith(kConversationsKey)) {
        writeMs.push(performance.now() - begin);
        writesByKey[key] = (writesByKey[key] ?? 0) + 1;
      }
      switch (cmd) {
        case 'plugin:store|get':
          return Promise.resolve({ value: values[key] ?? null, exists: key in values });
        case 'plugin:store|set':
          values[key] = args.value;
          return Promise.resolve(null);
        case 'plugin:store|delete':
          delete values[key];
          return Promise.resolve(true);
        case 'plugin:store|keys':
          return Promise.resolve(Object.keys(values));
        case 'load_incoming_file_transfer_records':
          return Promise.resolve([]);
        case 'get_transfer_receive_enabled':
          return Promise.resolve(true);
        case 'check_transfer_server_status':
          return Promise.resolve({ path: '/x', port: 8297, ip: '10.0.0.1', serviceRole: 'ft' });
        default:
          return Promise.resolve(null);
      }
    },
  });
  await store.fileTransferActions.initialize();
  const conversations = store.fileTransferStore.get().conversations;
  if (conversations.length !== config.conversations) {
    throw new Error(`loaded ${conversations.length} conversations`);
  }
  // The upload runs in the oldest conversation: every event re-sorts it to the front.
  const target = conversations.at(-1)!;
  const message = target.messages.at(-1)!;
  // The events carry the size of the file being sent.
  const size = message.fileSize ?? 0;
  await pause(100);
  counting = true;

  const perEvent: number[] = [];
  const total = config.eventsPerSecond * config.seconds;
  const started = performance.now();
  for (let n = 1; n <= total; n += 1) {
    // Paced at the event rate: the next event arrives 10 ms after the previous one.
    await pause(started + (n * 1000) / config.eventsPerSecond - performance.now());
    const progress = Math.min(99, Math.floor((n / total) * 100));
    const begin = performance.now();
    webdav.webdavActions.setUploadState({
      fileName: 'photo.jpg',
      fileSize: size,
      uploadedBytes: Math.round((n / total) * size),
      progress,
      status: 'uploading',
      message: '正在上传...',
    });
    // The screen does not wait for the write.
    void store.fileTransferActions.updateMessageStatus(target.id, message.id, {
      status: 'uploading',
      progress,
      fileSize: size,
    });
    perEvent.push(performance.now() - begin);
  }
  const elapsedS = (performance.now() - started) / 1000;
  await pause(100);
  const progressWrites = writeMs.length;
  // The upload ends: its final status is what a reload must find.
  await store.fileTransferActions.updateMessageStatus(target.id, message.id, {
    status: 'success',
    progress: 100,
    fileSize: size,
  });
  await pause(100);
  counting = false;

  const storedBytes = Object.entries(values)
    .filter(([key]) => key.startsWith(kConversationsKey))
    .reduce((sum, [, value]) => sum + JSON.stringify(value).length, 0);
  store.resetFileTransferStore();
  await store.fileTransferActions.initialize();
  const again = store.fileTransferStore.get().conversations;
  const uploaded = again
    .find((item) => item.id === target.id)
    ?.messages.find((item) => item.id === message.id);
  bridge.setTransportForTests(null);
  return {
    perEventMs: perEvent,
    writeMs,
    writesByKey,
    progressWrites,
    elapsedS,
    storedBytes,
    reloaded:
      uploaded === undefined
        ? null
        : { conversations: again.length, status: uploaded.status, progress: uploaded.progress },
  };
}
