// The "fileTransfer" store: peer devices, one conversation per device with its messages, the
// devices added by hand, the selection and whether this computer receives transfers. Every
// change to a conversation is written to store.json at once, except an upload under way: a
// reload needs the status a send ends with, not how far it had got.

import {
  checkTransferServerStatus,
  ensureTransferServerStarted,
  getTransferReceiveEnabled,
  loadIncomingFileTransferRecords,
  searchTransferDevices,
  type TransferServiceInfo,
} from '@/features/files/api/file-transfer-commands';
import { getLocalIp } from '@/features/files/api/get-local-ip';
import { localBaseName } from '@/features/files/utils/dav-paths';
import { randomBase36 } from '@/features/files/utils/file-transfer-format';
import {
  applyDeviceFields,
  conversationForDevice,
  conversationIdOf,
  deviceFields,
  deviceKey,
  fileTypeOf,
  filteredDeviceEntries,
  inboxDevice,
  kConversationsKey,
  kInboxConversationId,
  kSavedDevicesKey,
  keepLast,
  mergeDevices,
  mergeStoredConversations,
  normalizeDevice,
  scannedTransferDevice,
  sortConversations,
  syncRecords,
  withLastMessage,
  withSavedFlags,
  type DeviceEntry,
  type IncomingFileTransferRecord,
  type MessageKind,
  type MessageStatus,
  type TransferConversation,
  type TransferDevice,
  type TransferMessage,
} from '@/features/files/utils/file-transfer-model';
import { adapterAddress } from '@/features/files/utils/file-transfer-network';
import { getNetworkAdapters } from '@/lib/network-identity';
import { storeGet, storeSave, storeSet } from '@/lib/shell';
import { createStore, useStore } from '@/lib/store';

export type FileTransferState = {
  devices: TransferDevice[];
  conversations: TransferConversation[];
  savedDevices: TransferDevice[];
  savedDeviceKeys: string[];
  selectedConversationId: string;
  searchQuery: string;
  scanning: boolean;
  initialized: boolean;
  receiveEnabled: boolean;
};

export function initialFileTransferState(): FileTransferState {
  return {
    devices: [],
    conversations: [],
    savedDevices: [],
    savedDeviceKeys: [],
    selectedConversationId: '',
    searchQuery: '',
    scanning: false,
    initialized: false,
    receiveEnabled: true,
  };
}

export const fileTransferStore = createStore<FileTransferState>(initialFileTransferState());

export function useFileTransfer(): FileTransferState {
  return useStore(fileTransferStore);
}

function patch(next: Partial<FileTransferState>): void {
  fileTransferStore.set((state) => ({ ...state, ...next }));
}

const nowIso = () => new Date().toISOString();

let initializing: Promise<void> | null = null;

export function resetFileTransferStore(): void {
  initializing = null;
  pendingWrite = null;
  fileTransferStore.set(initialFileTransferState());
}

// Getters.
export function selectedConversation(
  state: FileTransferState = fileTransferStore.get(),
): TransferConversation | undefined {
  return state.conversations.find((item) => item.id === state.selectedConversationId);
}

export function deviceEntries(state: FileTransferState = fileTransferStore.get()): DeviceEntry[] {
  return filteredDeviceEntries(state.devices, state.conversations, state.searchQuery);
}

function currentInbox(state: FileTransferState): TransferDevice {
  return state.devices.find((device) => device.isInbox === true) ?? inboxDevice('', 0);
}

async function resolveLocalInboxDevice(): Promise<TransferDevice> {
  let info: TransferServiceInfo | null = null;
  try {
    info = await checkTransferServerStatus();
  } catch {
    info = null;
  }
  if (info === null) {
    info = await ensureTransferServerStarted().catch(() => null);
  }
  return inboxDevice(await localAddress(info), info?.port ?? 0);
}

// The inbox's address: the server's, else the default route's, else the adapters'.
async function localAddress(info: TransferServiceInfo | null): Promise<string> {
  const fromServer = info?.ip ?? '';
  if (fromServer !== '') {
    return fromServer;
  }
  const routed = await getLocalIp().catch(() => '');
  if (routed !== '') {
    return routed;
  }
  return adapterAddress(await getNetworkAdapters().catch(() => null));
}

// An inbox still without an address takes one once the computer has it (the screen asks when
// it looks at the network); the server is only asked, not started again.
async function refreshInboxAddress(): Promise<void> {
  const state = fileTransferStore.get();
  if (!state.receiveEnabled || !state.devices.some((device) => device.isInbox === true)) {
    return;
  }
  if (currentInbox(state).ip !== '') {
    return;
  }
  const info = await checkTransferServerStatus().catch(() => null);
  const ip = await localAddress(info);
  if (ip === '' || !fileTransferStore.get().receiveEnabled) {
    return;
  }
  mergeDevicesAction([inboxDevice(ip, info?.port ?? 0)]);
  await persistConversations();
}

async function writeConversations(): Promise<void> {
  try {
    await storeSet(kConversationsKey, fileTransferStore.get().conversations);
    await storeSave();
  } catch (error) {
    console.warn('[FileTransfer] persist conversations failed', String(error));
  }
}

// One frame's changes share one write: progress events come faster than frames, and each write
// carries every conversation. A timer rather than an animation frame, so that a hidden window
// still writes.
export const kPersistCoalesceMs = 16;
let pendingWrite: Promise<void> | null = null;

function persistConversations(): Promise<void> {
  if (pendingWrite === null) {
    pendingWrite = new Promise<void>((resolve) => {
      setTimeout(() => {
        pendingWrite = null;
        void writeConversations().then(resolve);
      }, kPersistCoalesceMs);
    });
  }
  return pendingWrite;
}

async function persistHistoryDevices(): Promise<void> {
  await storeSet(kSavedDevicesKey, fileTransferStore.get().savedDevices);
  await storeSave();
}

function syncSavedFlags(): void {
  const state = fileTransferStore.get();
  patch({ devices: withSavedFlags(state.devices, state.savedDeviceKeys) });
}

function mergeDevicesAction(incoming: TransferDevice[]): void {
  const state = fileTransferStore.get();
  const devices = mergeDevices(state.devices, incoming, state.savedDeviceKeys);
  patch({ devices, conversations: applyDeviceFields(state.conversations, devices) });
}

function firstEntryId(state: FileTransferState): string {
  return deviceEntries(state)[0]?.conversationId ?? '';
}

async function loadRecords(): Promise<IncomingFileTransferRecord[]> {
  const records = await loadIncomingFileTransferRecords().catch(() => null);
  return Array.isArray(records) ? records : [];
}

async function initialize(): Promise<void> {
  if (initializing !== null) {
    return initializing;
  }
  initializing = (async () => {
    try {
      const stored = await storeGet<TransferConversation[]>(kConversationsKey).catch(
        () => undefined,
      );
      const saved = await storeGet<TransferDevice[]>(kSavedDevicesKey).catch(() => undefined);
      const savedDevices = Array.isArray(saved) ? saved.map((item) => normalizeDevice(item)) : [];
      const savedDeviceKeys = savedDevices.map(deviceKey);
      const records = await loadRecords();
      const receiveEnabled = await getTransferReceiveEnabled()
        .then((value) => value !== false)
        .catch(() => true);
      const inbox = receiveEnabled ? await resolveLocalInboxDevice() : null;
      let conversations = mergeStoredConversations(Array.isArray(stored) ? stored : [], nowIso());
      if (inbox === null) {
        conversations = conversations.filter((item) => item.id !== kInboxConversationId);
      } else {
        conversations = conversations.map((item) =>
          item.id === kInboxConversationId ? { ...item, ...deviceFields(inbox) } : item,
        );
      }
      const devices = mergeDevices(
        [],
        [...(inbox === null ? [] : [inbox]), ...savedDevices],
        savedDeviceKeys,
      );
      patch({
        savedDevices,
        savedDeviceKeys,
        receiveEnabled,
        devices,
        conversations: applyDeviceFields(conversations, devices),
      });
      await syncIncomingRecords(records);
      const state = fileTransferStore.get();
      if (
        !deviceEntries(state).some((entry) => entry.conversationId === state.selectedConversationId)
      ) {
        patch({ selectedConversationId: firstEntryId(state) });
      }
    } catch (error) {
      console.error('[FileTransfer] initialize failed', String(error));
    } finally {
      patch({ initialized: true });
    }
  })();
  return initializing;
}

async function syncIncomingRecords(records: IncomingFileTransferRecord[]): Promise<boolean> {
  const state = fileTransferStore.get();
  const result = syncRecords(
    {
      devices: state.devices,
      conversations: state.conversations,
      savedKeys: state.savedDeviceKeys,
      receiveEnabled: state.receiveEnabled,
      inbox: currentInbox(state),
    },
    records,
    nowIso(),
  );
  patch({
    devices: result.devices,
    conversations: applyDeviceFields(result.conversations, result.devices),
  });
  if (result.added) {
    await persistConversations();
  }
  return result.added;
}

async function scanDevices(knownIp: string | null): Promise<TransferDevice[]> {
  patch({ scanning: true });
  try {
    const found = await searchTransferDevices(knownIp === '' ? null : knownIp);
    const state = fileTransferStore.get();
    const kept = state.devices.filter(
      (device) =>
        (device.isInbox === true && state.receiveEnabled) ||
        state.savedDeviceKeys.includes(deviceKey(device)),
    );
    const devices = mergeDevices(kept, found.map(scannedTransferDevice), state.savedDeviceKeys);
    patch({ devices, conversations: applyDeviceFields(state.conversations, devices) });
    return devices;
  } finally {
    patch({ scanning: false });
  }
}

function ensureConversation(device: TransferDevice): TransferConversation {
  if (device.isInbox === true || device.type === 'inbox') {
    const inbox = ensureLocalInboxConversation();
    if (inbox === undefined) {
      throw new Error('当前会话不可用');
    }
    return inbox;
  }
  const normalized = normalizeDevice(device);
  const id = conversationIdOf(normalized);
  const state = fileTransferStore.get();
  const known = state.conversations.find((item) => item.id === id);
  if (known !== undefined) {
    const refreshed = { ...known, ...deviceFields(normalized) };
    if (normalized.serviceRole === undefined) {
      delete refreshed.deviceServiceRole;
    }
    patch({
      conversations: state.conversations.map((item) => (item.id === id ? refreshed : item)),
    });
    return refreshed;
  }
  const created = conversationForDevice(normalized, nowIso());
  patch({ conversations: sortConversations([created, ...state.conversations]) });
  return created;
}

function ensureLocalInboxConversation(): TransferConversation | undefined {
  const state = fileTransferStore.get();
  if (!state.receiveEnabled) {
    return undefined;
  }
  const inbox = currentInbox(state);
  const known = state.conversations.find((item) => item.id === kInboxConversationId);
  const next: TransferConversation =
    known === undefined
      ? { ...conversationForDevice(inbox, nowIso()), id: kInboxConversationId }
      : { ...known, ...deviceFields(inbox) };
  delete next.deviceServiceRole;
  patch({
    conversations:
      known === undefined
        ? sortConversations([next, ...state.conversations])
        : state.conversations.map((item) => (item.id === kInboxConversationId ? next : item)),
  });
  return next;
}

async function selectDevice(device: TransferDevice): Promise<void> {
  const conversation = ensureConversation(device);
  patch({ selectedConversationId: conversation.id });
  await persistConversations();
}

function getDeviceByConversationId(id: string): TransferDevice | undefined {
  const state = fileTransferStore.get();
  if (id === kInboxConversationId) {
    return state.devices.find((device) => device.isInbox === true);
  }
  return state.devices.find((device) => deviceKey(device) === id);
}

async function setReceiveEnabled(enabled: boolean): Promise<void> {
  if (!enabled) {
    const state = fileTransferStore.get();
    const conversations = state.conversations.filter((item) => item.id !== kInboxConversationId);
    patch({
      receiveEnabled: false,
      devices: state.devices.filter((device) => device.isInbox !== true),
      conversations,
      ...(state.selectedConversationId === kInboxConversationId
        ? { selectedConversationId: sortConversations(conversations)[0]?.id ?? '' }
        : {}),
    });
    await persistConversations();
    return;
  }
  patch({ receiveEnabled: true });
  mergeDevicesAction([await resolveLocalInboxDevice()]);
  ensureLocalInboxConversation();
  await syncIncomingRecords(await loadRecords());
  if (fileTransferStore.get().selectedConversationId === '') {
    patch({ selectedConversationId: firstEntryId(fileTransferStore.get()) });
  }
  await persistConversations();
}

export type OutgoingOptions = {
  fileName?: string;
  previewUrl?: string;
  fileSize?: number;
  messageKind?: MessageKind;
  textContent?: string;
};

function replaceConversation(next: TransferConversation): void {
  const state = fileTransferStore.get();
  patch({
    conversations: sortConversations(
      state.conversations.map((item) => (item.id === next.id ? next : item)),
    ),
  });
}

async function createOutgoingMessage(
  device: TransferDevice,
  localPath: string,
  options: OutgoingOptions = {},
): Promise<TransferMessage> {
  let conversation: TransferConversation;
  try {
    conversation = ensureConversation(device);
  } catch {
    throw new Error('当前会话不可用');
  }
  const now = nowIso();
  const fileName = options.fileName ?? localBaseName(localPath);
  const message: TransferMessage = {
    id: `msg_${Date.now()}_${randomBase36(6)}`,
    direction: 'outgoing',
    deviceId: conversation.deviceId,
    deviceName: conversation.deviceName,
    deviceType: conversation.deviceType,
    fileName,
    fileType: fileTypeOf(fileName),
    messageKind: options.messageKind ?? 'file',
    localPath,
    progress: 0,
    status: 'pending',
    createdAt: now,
    updatedAt: now,
  };
  if (options.textContent !== undefined) {
    message.textContent = options.textContent;
  }
  if (options.previewUrl !== undefined) {
    message.previewUrl = options.previewUrl;
  }
  if (options.fileSize !== undefined) {
    message.fileSize = options.fileSize;
  }
  replaceConversation(
    withLastMessage(
      { ...conversation, messages: keepLast([...conversation.messages, message]) },
      now,
    ),
  );
  patch({ selectedConversationId: conversation.id });
  await persistConversations();
  return message;
}

export type MessagePatch = {
  status?: MessageStatus;
  progress?: number;
  error?: string | undefined;
  remotePath?: string;
  fileSize?: number;
};

async function updateMessageStatus(
  conversationId: string,
  messageId: string,
  change: MessagePatch,
): Promise<void> {
  const conversation = fileTransferStore
    .get()
    .conversations.find((item) => item.id === conversationId);
  const index = conversation?.messages.findIndex((item) => item.id === messageId) ?? -1;
  if (conversation === undefined || index < 0) {
    return;
  }
  const now = nowIso();
  const message: TransferMessage = { ...conversation.messages[index]!, updatedAt: now };
  if (change.status !== undefined) {
    message.status = change.status;
  }
  if (change.progress !== undefined) {
    message.progress = change.progress;
  }
  if (change.remotePath !== undefined) {
    message.remotePath = change.remotePath;
  }
  if (change.fileSize !== undefined) {
    message.fileSize = change.fileSize;
  }
  if ('error' in change) {
    if (change.error === undefined || change.error === '') {
      delete message.error;
    } else {
      message.error = change.error;
    }
  }
  const messages = [...conversation.messages];
  messages[index] = message;
  replaceConversation(withLastMessage({ ...conversation, messages }, now));
  // Progress comes a hundred times a second and each write carries every conversation; the
  // next change that a reload shows writes it along.
  if (reloadShows(conversation.messages[index]!, message)) {
    await persistConversations();
  }
}

const kFinalStatuses: ReadonlySet<MessageStatus> = new Set(['success', 'failed', 'cancelled']);

// A send's end, or what names its file and target; not its progress nor its entering "uploading".
function reloadShows(before: TransferMessage, after: TransferMessage): boolean {
  return (
    (before.status !== after.status && kFinalStatuses.has(after.status)) ||
    before.remotePath !== after.remotePath ||
    before.fileSize !== after.fileSize ||
    before.error !== after.error
  );
}

async function removeMessage(conversationId: string, messageId: string): Promise<void> {
  const conversation = fileTransferStore
    .get()
    .conversations.find((item) => item.id === conversationId);
  if (conversation === undefined) {
    return;
  }
  const messages = conversation.messages.filter((item) => item.id !== messageId);
  replaceConversation(withLastMessage({ ...conversation, messages }, nowIso()));
  await persistConversations();
}

async function addManualDevice(device: Partial<TransferDevice> & { ip: string }) {
  // Normalising keys the device by its address, which replaces any "manual-" id.
  const normalized = normalizeDevice(device);
  const stored: TransferDevice = { ...normalized, isSaved: true, lastSeen: '刚刚' };
  const key = deviceKey(stored);
  const state = fileTransferStore.get();
  const savedDevices = [stored, ...state.savedDevices.filter((item) => deviceKey(item) !== key)];
  patch({ savedDevices, savedDeviceKeys: savedDevices.map(deviceKey) });
  await persistHistoryDevices();
  mergeDevicesAction([stored]);
  return fileTransferStore.get().devices.find((item) => deviceKey(item) === key) ?? stored;
}

async function removeSavedDevice(key: string): Promise<void> {
  const state = fileTransferStore.get();
  const savedDevices = state.savedDevices.filter((item) => deviceKey(item) !== key);
  patch({ savedDevices, savedDeviceKeys: savedDevices.map(deviceKey) });
  await persistHistoryDevices();
  const after = fileTransferStore.get();
  const conversations = after.conversations.filter((item) => item.id !== key);
  patch({
    devices: withSavedFlags(
      after.devices.filter((item) => deviceKey(item) !== key),
      after.savedDeviceKeys,
    ),
    conversations,
    ...(after.selectedConversationId === key
      ? { selectedConversationId: sortConversations(conversations)[0]?.id ?? '' }
      : {}),
  });
  await persistConversations();
}

export const fileTransferActions = {
  initialize,
  resolveLocalInboxDevice,
  refreshInboxAddress,
  persistConversations,
  persistHistoryDevices,
  syncSavedFlags,
  mergeDevices: mergeDevicesAction,
  scanDevices,
  setSearchQuery: (query: string) => patch({ searchQuery: query }),
  addManualDevice,
  removeSavedDevice,
  getDeviceByConversationId,
  ensureLocalInboxConversation,
  syncIncomingRecords,
  ensureConversation,
  selectDevice,
  setReceiveEnabled,
  selectConversation: (id: string) => patch({ selectedConversationId: id }),
  createOutgoingMessage,
  updateMessageStatus,
  removeMessage,
};
