// The file-transfer store under upload progress: 50 conversations of 200 messages, progress
// events at 100 a second applied as the screen applies them (the "webdav" store's upload record,
// then the active message's status, persisted to store.json). Reports into
// build/bench/file-transfer.json the main-thread time per event (the store's update plus, shared
// out, the JSON of the store.json writes the wire carries) and the store.json writes per second.
// The bridge answers at once, so the figures are the page's own work.
//
//   cd web && npx vitest run --config vitest.bench.config.ts file-transfer
import { mkdir, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";

import { createServer, type ViteDevServer } from "vite";
import { afterAll, beforeAll, expect, test } from "vitest";

import { repoRoot } from "../../tests/e2e/fixtures/paths";

const kConversations = 50;
const kMessages = 200;
const kEventsPerSecond = 100;
const kSeconds = 5;
const kGoalMs = 2;

const webDir = resolve(repoRoot, "web");
let vite: ViteDevServer;

beforeAll(async () => {
  // The page's modules with its own aliases, outside a browser.
  vite = await createServer({
    configFile: join(webDir, "vite.config.ts"),
    root: webDir,
    logLevel: "error",
    server: { middlewareMode: true, hmr: false },
    appType: "custom",
  });
});

afterAll(async () => {
  await vite?.close();
});

type Conversation = { id: string; messages: { id: string }[] };

// The members of the page's modules the benchmark drives. Typed here, not imported: the page's
// modules declare the page's globals, which the test fixtures declare in their own way.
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

function storedConversations(now: number): unknown[] {
  return Array.from({ length: kConversations }, (_, c) => ({
    id: `10.1.${c}.2:5990`,
    deviceId: `10.1.${c}.2:5990`,
    deviceName: `TV ${c}`,
    deviceType: "tv",
    deviceIp: `10.1.${c}.2`,
    devicePort: 5990,
    updatedAt: new Date(now - c * 60_000).toISOString(),
    messages: Array.from({ length: kMessages }, (_, m) => {
      const at = new Date(
        now - c * 60_000 - (kMessages - m) * 1000,
      ).toISOString();
      return {
        id: `msg_${c}_${m}`,
        direction: "outgoing",
        deviceId: `10.1.${c}.2:5990`,
        deviceName: `TV ${c}`,
        deviceType: "tv",
        fileName: `photo-${m}.jpg`,
        fileType: "image",
        messageKind: "file",
        localPath: `/home/user/Pictures/photo-${m}.jpg`,
        remotePath: `/ov_files/images/photo-${m}.jpg`,
        fileSize: 2_000_000 + m,
        progress: 100,
        status: "success",
        createdAt: at,
        updatedAt: at,
      };
    }),
  }));
}

test(`progress events at ${kEventsPerSecond}/s over ${kConversations}x${kMessages} messages`, async () => {
  const load = <T>(path: string) => vite.ssrLoadModule(path) as Promise<T>;
  const bridge = await load<BridgeModule>("/src/lib/bridge.ts");
  const store = await load<StoreModule>(
    "/src/features/files/stores/file-transfer-store.ts",
  );
  const webdav = await load<WebdavModule>(
    "/src/features/files/stores/webdav-store.ts",
  );

  const values: Record<string, unknown> = {
    file_transfer_conversations: storedConversations(Date.now()),
  };
  const writes: number[] = [];
  const writeMs: number[] = [];
  bridge.setTransportForTests({
    kind: "fake",
    listen: () => () => undefined,
    invoke: (cmd: string, args: Record<string, unknown>) => {
      // What the WebSocket or WebKit transport does with every call.
      const begin = performance.now();
      JSON.stringify({ id: 1, cmd, args });
      if (
        cmd === "plugin:store|set" &&
        args.key === "file_transfer_conversations"
      ) {
        writeMs.push(performance.now() - begin);
      }
      switch (cmd) {
        case "plugin:store|get":
          return Promise.resolve({
            value: values[String(args.key)] ?? null,
            exists: String(args.key) in values,
          });
        case "plugin:store|set":
          values[String(args.key)] = args.value;
          if (args.key === "file_transfer_conversations") {
            writes.push(performance.now());
          }
          return Promise.resolve(null);
        case "load_incoming_file_transfer_records":
          return Promise.resolve([]);
        case "get_transfer_receive_enabled":
          return Promise.resolve(true);
        case "check_transfer_server_status":
          return Promise.resolve({
            path: "/x",
            port: 8297,
            ip: "10.0.0.1",
            serviceRole: "ft",
          });
        default:
          return Promise.resolve(null);
      }
    },
  });
  await store.fileTransferActions.initialize();
  const state = store.fileTransferStore.get();
  expect(state.conversations).toHaveLength(kConversations);
  // The upload runs in the oldest conversation: every event re-sorts it to the front.
  const target = state.conversations.at(-1) as Conversation;
  const message = target.messages.at(-1)!;
  await new Promise((done) => setTimeout(done, 100));
  writes.length = 0;
  writeMs.length = 0;

  const perEvent: number[] = [];
  const total = kEventsPerSecond * kSeconds;
  const started = performance.now();
  for (let n = 1; n <= total; n += 1) {
    // Paced at the event rate: the next event arrives 10 ms after the previous one.
    const due = started + (n * 1000) / kEventsPerSecond;
    await new Promise((done) =>
      setTimeout(done, Math.max(0, due - performance.now())),
    );
    const event = {
      file_name: "photo.jpg",
      file_size: 2_000_000,
      uploaded_bytes: Math.round((n / total) * 2_000_000),
      progress: Math.min(99, Math.floor((n / total) * 100)),
      status: "uploading",
      message: "正在上传...",
    };
    const begin = performance.now();
    webdav.webdavActions.setUploadState({
      fileName: event.file_name,
      fileSize: event.file_size,
      uploadedBytes: event.uploaded_bytes,
      progress: event.progress,
      status: "uploading",
      message: event.message,
    });
    // The screen does not wait for the write.
    void store.fileTransferActions.updateMessageStatus(target.id, message.id, {
      status: "uploading",
      progress: event.progress,
      fileSize: event.file_size,
    });
    perEvent.push(performance.now() - begin);
  }
  const elapsedS = (performance.now() - started) / 1000;
  await new Promise((done) => setTimeout(done, 100));
  bridge.setTransportForTests(null);

  const sorted = [...perEvent].sort((a, b) => a - b);
  const pick = (q: number) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  const sum = (list: number[]) => list.reduce((a, b) => a + b, 0);
  const writeSorted = [...writeMs].sort((a, b) => a - b);
  const report = {
    conversations: kConversations,
    messagesEach: kMessages,
    events: total,
    eventsPerSecond: kEventsPerSecond,
    medianUpdateMsPerEvent: Number(pick(0.5).toFixed(3)),
    p95UpdateMsPerEvent: Number(pick(0.95).toFixed(3)),
    medianMsPerWrite: Number(
      (writeSorted[writeSorted.length >> 1] ?? 0).toFixed(3),
    ),
    mainThreadMsPerEvent: Number(
      ((sum(perEvent) + sum(writeMs)) / total).toFixed(3),
    ),
    storeJsonWritesPerSecond: Number((writes.length / elapsedS).toFixed(1)),
    storeJsonKiBPerWrite: Math.round(
      JSON.stringify(values.file_transfer_conversations).length / 1024,
    ),
    goalMsPerEvent: kGoalMs,
  };
  const out = resolve(repoRoot, "build/bench");
  await mkdir(out, { recursive: true });
  await writeFile(
    join(out, "file-transfer.json"),
    `${JSON.stringify(report, null, 2)}\n`,
  );
  console.log(JSON.stringify(report));
  expect(writes.length).toBeGreaterThan(0);
});
