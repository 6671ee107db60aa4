// The file-transfer screen's records and the pure rules over them: device kinds and keys,
// normalising, file types, summaries, merging stored conversations and turning the inbox's
// records into incoming messages. The "fileTransfer" store calls these; tests call them alone.

export const kMaxMessages = 200;
export const kTvPort = 5990;
export const kSharePort = 8296;
export const kInboxPort = 8297;
export const kInboxConversationId = '__local_inbox__';
export const kInboxDeviceId = '__local_inbox_device__';
export const kConversationsKey = 'file_transfer_conversations';
export const kSavedDevicesKey = 'file_transfer_saved_devices';

export type TransferDevice = {
  id: string;
  name: string;
  ip: string;
  port: number;
  type: string;
  device_type?: string;
  serviceRole?: string;
  platform?: string;
  lastSeen?: string;
  username?: string;
  password?: string;
  isOnline?: boolean;
  isSaved?: boolean;
  isInbox?: boolean;
};

export type FileType = 'image' | 'video' | 'audio' | 'unsupported' | 'file';
export type MessageStatus = 'pending' | 'uploading' | 'success' | 'failed' | 'cancelled';
export type MessageKind = 'file' | 'text';

export type TransferMessage = {
  id: string;
  direction: 'outgoing' | 'incoming';
  deviceId: string;
  deviceName: string;
  deviceType: string;
  fileName: string;
  fileType: FileType;
  messageKind: MessageKind;
  textContent?: string;
  localPath?: string;
  remotePath?: string;
  previewUrl?: string;
  fileSize?: number;
  progress: number;
  status: MessageStatus;
  error?: string;
  sourceLabel?: string;
  targetLabel?: string;
  createdAt: string;
  updatedAt: string;
};

export type TransferConversation = {
  id: string;
  deviceId: string;
  deviceName: string;
  deviceType: string;
  deviceIp: string;
  devicePort: number;
  deviceServiceRole?: string;
  updatedAt: string;
  lastMessageAt?: string;
  lastMessage?: string;
  messages: TransferMessage[];
};

// What the inbox's records file holds for one received file.
export type IncomingFileTransferRecord = {
  id: string;
  fileName: string;
  fileSize: number;
  remotePath: string;
  localFilePath: string | null;
  targetDirectory: string;
  receivedAt: string;
  fromIp: string | null;
  fromDeviceId: string | null;
  fromDeviceName: string | null;
  fromDeviceType: string | null;
  targetServiceRole: string | null;
  username: string | null;
};

type DeviceFacts = {
  port?: number | undefined;
  serviceRole?: string | undefined;
  isInbox?: boolean | undefined;
  type?: string;
  device_type?: string;
  ip?: string;
};

function isInboxDevice(device: DeviceFacts): boolean {
  return device.isInbox === true || device.type === 'inbox';
}

export function deviceKind(device: DeviceFacts): string {
  const role = device.serviceRole;
  if (role === 'share' || role === 'file_transfer') {
    return 'pc';
  }
  const type = device.type !== undefined && device.type !== '' ? device.type : device.device_type;
  if (type === 'tv' || device.port === kTvPort) {
    return 'tv';
  }
  if (type !== undefined && type !== '') {
    return type;
  }
  if (device.port === kSharePort || device.port === kInboxPort) {
    return 'pc';
  }
  return 'other';
}

// A computer without a port keeps 0 ("discovered when connecting"); other kinds default to the
// television's port.
function effectivePort(device: DeviceFacts, kind: string): number {
  const port = device.port ?? 0;
  return port > 0 ? port : kind === 'pc' ? 0 : kTvPort;
}

export function conversationIdOf(device: DeviceFacts): string {
  if (isInboxDevice(device)) {
    return kInboxConversationId;
  }
  const kind = deviceKind(device);
  const port = effectivePort(device, kind);
  const ip = device.ip ?? '';
  if (kind !== 'pc') {
    return `${ip}:${port}`;
  }
  return device.serviceRole === 'share' || port === kSharePort ? `pc:${ip}:share` : `pc:${ip}`;
}

export function normalizeDevice(device: Partial<TransferDevice> & { ip: string }): TransferDevice {
  const kind = deviceKind(device);
  const port = effectivePort(device, kind);
  const normalized: TransferDevice = {
    ...device,
    type: kind,
    port,
    id: '',
    name: device.name !== undefined && device.name !== '' ? device.name : device.ip,
    lastSeen: device.lastSeen ?? '刚刚',
    username: device.username ?? '',
    password: device.password ?? '',
    isOnline: device.isOnline ?? true,
  };
  normalized.id = conversationIdOf(normalized);
  return normalized;
}

export function inboxDevice(ip: string, port: number): TransferDevice {
  return {
    id: kInboxDeviceId,
    name: '本机',
    ip,
    port,
    type: 'inbox',
    isInbox: true,
    isOnline: true,
  };
}

// The key of a device in the store: its conversation id.
export function deviceKey(device: TransferDevice): string {
  return conversationIdOf(device);
}

const kFileTypes: ReadonlyArray<[FileType, string[]]> = [
  ['image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'heic']],
  ['video', ['mp4', 'webm', 'ogg', 'mov', 'avi', 'mkv', 'flv', 'wmv', 'm4v']],
  ['audio', ['mp3', 'wav', 'flac', 'm4a', 'aac', 'opus', 'wma']],
  ['unsupported', ['apk', 'exe', 'bat', 'cmd', 'ps1', 'sh']],
];

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function fileTypeOf(name: string): FileType {
  const ext = extensionOf(name);
  return kFileTypes.find(([, list]) => list.includes(ext))?.[0] ?? 'file';
}

// Televisions take images, videos and other files; audio and programs are refused.
export function tvAccepts(type: FileType): boolean {
  return type === 'image' || type === 'video' || type === 'file';
}

const kOutgoingLabels: Record<MessageStatus, string> = {
  pending: '待发送',
  uploading: '发送中',
  success: '已发送',
  failed: '发送失败',
  cancelled: '已取消',
};

export function summaryOf(message: TransferMessage): string {
  const text = message.textContent !== undefined && message.textContent !== '';
  if (message.direction === 'incoming') {
    if (message.messageKind === 'text') {
      return text ? `收到文字：${message.textContent}` : '文本消息';
    }
    return `已接收 ${message.fileName}`;
  }
  if (message.messageKind === 'text') {
    return text ? `文字：${message.textContent}` : '文本消息';
  }
  return `${kOutgoingLabels[message.status]} ${message.fileName}`;
}

function timeOf(iso: string | undefined): number {
  const value = iso === undefined ? Number.NaN : Date.parse(iso);
  return Number.isNaN(value) ? 0 : value;
}

export function byCreatedAt(a: TransferMessage, b: TransferMessage): number {
  return timeOf(a.createdAt) - timeOf(b.createdAt);
}

export function sortConversations(list: TransferConversation[]): TransferConversation[] {
  return [...list].sort((a, b) => timeOf(b.updatedAt) - timeOf(a.updatedAt));
}

// The conversation's times and summary taken from its last message; `updatedAt` from `fallback`
// when it has none.
export function withLastMessage(
  conversation: TransferConversation,
  fallback: string,
  updatedAt: 'last' | 'now' = 'last',
): TransferConversation {
  const last = conversation.messages.at(-1);
  const next: TransferConversation = {
    ...conversation,
    updatedAt: updatedAt === 'now' || last === undefined ? fallback : last.updatedAt,
  };
  if (last === undefined) {
    delete next.lastMessageAt;
    delete next.lastMessage;
  } else {
    next.lastMessageAt = last.updatedAt;
    next.lastMessage = summaryOf(last);
  }
  return next;
}

export function keepLast(messages: TransferMessage[]): TransferMessage[] {
  return messages.length > kMaxMessages ? messages.slice(-kMaxMessages) : messages;
}

function tryDecode(text: string): string {
  if (!text.includes('%')) {
    return text;
  }
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function withDriveSlashes(path: string): string {
  return /^[A-Za-z]:/.test(path) ? path.replace(/\//g, '\\') : path;
}

export function localPathOf(path: string): string {
  return withDriveSlashes(tryDecode(path));
}

const kStampedName = /^\d{13}-[A-Za-z0-9]{6}-(.+)$/;

// A stored message as the screen may show it: no dead "blob:" preview, decoded names and paths,
// and an outbox-stamped file name shortened to the name the remote path ends in.
export function cleanStoredMessage(message: TransferMessage): TransferMessage {
  const next: TransferMessage = { ...message };
  if (next.previewUrl?.startsWith('blob:') === true) {
    delete next.previewUrl;
  }
  next.fileName = tryDecode(next.fileName);
  if (next.localPath !== undefined) {
    next.localPath = localPathOf(next.localPath);
  }
  if (next.remotePath !== undefined) {
    next.remotePath = tryDecode(next.remotePath);
  }
  const stamped = kStampedName.exec(next.fileName);
  if (
    next.messageKind !== 'text' &&
    stamped?.[1] !== undefined &&
    next.remotePath?.endsWith(stamped[1]) === true
  ) {
    next.fileName = stamped[1];
  }
  return next;
}

// The id a stored conversation belongs under, recomputed from its device fields.
export function storedConversationId(conversation: TransferConversation): string {
  if (conversation.id === kInboxConversationId || conversation.deviceType === 'inbox') {
    return kInboxConversationId;
  }
  return conversationIdOf({
    ip: conversation.deviceIp,
    port: conversation.devicePort,
    type: conversation.deviceType,
    ...(conversation.deviceServiceRole === undefined
      ? {}
      : { serviceRole: conversation.deviceServiceRole }),
  });
}

// Messages by id, the later `updatedAt` winning (the later copy on a tie), oldest first.
export function mergeMessages(
  first: TransferMessage[],
  second: TransferMessage[],
): TransferMessage[] {
  const byId = new Map<string, TransferMessage>();
  for (const message of [...first, ...second]) {
    const known = byId.get(message.id);
    if (known === undefined || timeOf(message.updatedAt) >= timeOf(known.updatedAt)) {
      byId.set(message.id, message);
    }
  }
  return keepLast([...byId.values()].sort(byCreatedAt));
}

// Stored conversations cleaned and those of one id merged into one.
export function mergeStoredConversations(
  stored: TransferConversation[],
  now: string,
): TransferConversation[] {
  const merged = new Map<string, TransferConversation>();
  for (const raw of stored) {
    const id = storedConversationId(raw);
    const cleaned: TransferConversation = {
      ...raw,
      id,
      messages: keepLast((raw.messages ?? []).map(cleanStoredMessage)),
    };
    const known = merged.get(id);
    if (known === undefined) {
      merged.set(id, withLastMessage(cleaned, cleaned.updatedAt ?? now));
      continue;
    }
    const later = timeOf(cleaned.updatedAt) >= timeOf(known.updatedAt) ? cleaned : known;
    const combined = withLastMessage(
      { ...later, messages: mergeMessages(known.messages, cleaned.messages) },
      later.updatedAt,
    );
    merged.set(id, { ...combined, updatedAt: later.updatedAt });
  }
  return sortConversations([...merged.values()]);
}

export function conversationForDevice(device: TransferDevice, now: string): TransferConversation {
  return {
    id: conversationIdOf(device),
    ...deviceFields(device),
    updatedAt: now,
    messages: [],
  };
}

export function deviceFields(device: TransferDevice) {
  const fields: Pick<
    TransferConversation,
    'deviceId' | 'deviceName' | 'deviceType' | 'deviceIp' | 'devicePort' | 'deviceServiceRole'
  > = {
    deviceId: device.id,
    deviceName: device.name,
    deviceType: device.type,
    deviceIp: device.ip,
    devicePort: device.port,
  };
  if (device.serviceRole !== undefined && !isInboxDevice(device)) {
    fields.deviceServiceRole = device.serviceRole;
  }
  return fields;
}

// New devices laid over the current ones by key; an inbox keeps its old address and port when
// the new ones are empty. Conversations take their device's fields; saved flags follow the keys.
export function mergeDevices(
  current: TransferDevice[],
  incoming: TransferDevice[],
  savedKeys: readonly string[],
): TransferDevice[] {
  const byKey = new Map(current.map((device) => [deviceKey(device), device]));
  for (const device of incoming) {
    if (isInboxDevice(device)) {
      const old = byKey.get(kInboxConversationId);
      byKey.set(kInboxConversationId, {
        ...device,
        ip: device.ip !== '' ? device.ip : (old?.ip ?? ''),
        port: device.port > 0 ? device.port : (old?.port ?? 0),
      });
      continue;
    }
    const normalized = normalizeDevice(device);
    const old = byKey.get(normalized.id);
    byKey.set(normalized.id, old === undefined ? normalized : { ...old, ...normalized });
  }
  return withSavedFlags([...byKey.values()], savedKeys);
}

export function withSavedFlags(
  devices: TransferDevice[],
  savedKeys: readonly string[],
): TransferDevice[] {
  return devices.map((device) => {
    const isSaved = savedKeys.includes(deviceKey(device));
    return device.isSaved === isSaved ? device : { ...device, isSaved };
  });
}

export function applyDeviceFields(
  conversations: TransferConversation[],
  devices: TransferDevice[],
): TransferConversation[] {
  const byKey = new Map(devices.map((device) => [deviceKey(device), device]));
  return conversations.map((conversation) => {
    const device = byKey.get(conversation.id);
    if (device === undefined) {
      return conversation;
    }
    const next = { ...conversation, ...deviceFields(device) };
    if (device.serviceRole === undefined || isInboxDevice(device)) {
      delete next.deviceServiceRole;
    }
    return next;
  });
}

// A search result as a transfer device.
export type DiscoveredTransferDevice = {
  id?: string | null;
  name?: string | null;
  ip: string;
  port?: number | null;
  model?: string | null;
  device_type?: string | null;
  service_role?: string | null;
  platform?: string | null;
};

export function scannedTransferDevice(found: DiscoveredTransferDevice): TransferDevice {
  const port = found.port ?? kTvPort;
  const type =
    found.device_type !== undefined && found.device_type !== null && found.device_type !== ''
      ? found.device_type
      : (found.model ?? '').toLowerCase().includes('tv')
        ? 'tv'
        : port === kSharePort || port === kInboxPort
          ? 'pc'
          : 'other';
  const device: TransferDevice = {
    id: found.id ?? '',
    name:
      found.name !== undefined && found.name !== null && found.name !== '' ? found.name : found.ip,
    ip: found.ip,
    port,
    type,
    lastSeen: '刚刚',
  };
  if (found.device_type !== undefined && found.device_type !== null) {
    device.device_type = found.device_type;
  }
  if (found.service_role !== undefined && found.service_role !== null) {
    device.serviceRole = found.service_role;
  }
  if (found.platform !== undefined && found.platform !== null) {
    device.platform = found.platform;
  }
  return device;
}

export type DeviceEntry = TransferDevice & {
  conversationId: string;
  lastMessage?: string;
  lastMessageAt?: string;
  messageCount: number;
};

const kZhCollator = new Intl.Collator('zh-CN');

export function filteredDeviceEntries(
  devices: TransferDevice[],
  conversations: TransferConversation[],
  query: string,
): DeviceEntry[] {
  const byId = new Map(conversations.map((conversation) => [conversation.id, conversation]));
  const needle = query.trim().toLowerCase();
  const seen = new Set<string>();
  const entries: DeviceEntry[] = [];
  for (const device of devices) {
    const conversationId = deviceKey(device);
    if (seen.has(conversationId)) {
      continue;
    }
    seen.add(conversationId);
    if (
      needle !== '' &&
      !device.name.toLowerCase().includes(needle) &&
      !device.ip.toLowerCase().includes(needle)
    ) {
      continue;
    }
    const conversation = byId.get(conversationId);
    const entry: DeviceEntry = {
      ...device,
      conversationId,
      messageCount: conversation?.messages.length ?? 0,
    };
    if (conversation?.lastMessage !== undefined) {
      entry.lastMessage = conversation.lastMessage;
    }
    if (conversation?.lastMessageAt !== undefined) {
      entry.lastMessageAt = conversation.lastMessageAt;
    }
    entries.push(entry);
  }
  return entries.sort(
    (a, b) =>
      timeOf(b.lastMessageAt) - timeOf(a.lastMessageAt) ||
      Number(b.isInbox === true) - Number(a.isInbox === true) ||
      kZhCollator.compare(a.name, b.name),
  );
}

export type RecordSync = {
  devices: TransferDevice[];
  conversations: TransferConversation[];
  added: boolean;
};

function endsWithTextFolder(dir: string): boolean {
  return dir.endsWith('VelmoraCast_Messages') || dir.endsWith('.qz_text_messages');
}

function hasText(value: string | null | undefined): value is string {
  return value !== undefined && value !== null && value !== '';
}

// The records laid into their conversations: "share" records with a sender address into the
// sender's media-library conversation, the rest into the inbox (skipped while receiving is off).
export function syncRecords(
  input: {
    devices: TransferDevice[];
    conversations: TransferConversation[];
    savedKeys: readonly string[];
    receiveEnabled: boolean;
    inbox: TransferDevice;
  },
  records: IncomingFileTransferRecord[],
  now: string,
): RecordSync {
  let devices = input.devices;
  const conversations = new Map(input.conversations.map((item) => [item.id, item]));
  const touched = new Set<string>();
  for (const record of records) {
    const share = record.targetServiceRole === 'share';
    if (!share && !input.receiveEnabled) {
      continue;
    }
    const sender = share && hasText(record.fromIp);
    let device: TransferDevice;
    if (sender) {
      device = normalizeDevice({
        name: hasText(record.fromDeviceName) ? record.fromDeviceName : record.fromIp!,
        ip: record.fromIp!,
        port: kSharePort,
        type: 'pc',
        serviceRole: 'share',
        username: record.username ?? '',
      });
    } else {
      device = devices.find((item) => isInboxDevice(item)) ?? input.inbox;
    }
    if (!sender && !input.receiveEnabled) {
      continue;
    }
    devices = mergeDevices(devices, [device], input.savedKeys);
    const conversationId = sender ? device.id : kInboxConversationId;
    const stored = devices.find((item) => deviceKey(item) === conversationId) ?? device;
    const conversation = conversations.get(conversationId) ?? {
      ...conversationForDevice(stored, now),
      id: conversationId,
    };
    if (conversation.messages.some((message) => message.id === record.id)) {
      conversations.set(conversationId, conversation);
      continue;
    }
    const knownName = devices.find(
      (item) =>
        item.ip === record.fromIp &&
        !isInboxDevice(item) &&
        (share ? item.serviceRole === 'share' : item.serviceRole !== 'share'),
    )?.name;
    const name = hasText(record.fromDeviceName) ? record.fromDeviceName : knownName;
    const ip = record.fromIp ?? '';
    const sourceLabel =
      hasText(name) && ip !== ''
        ? `来自 ${name} (${ip})`
        : hasText(name)
          ? `来自 ${name}`
          : ip !== ''
            ? `来自 ${ip}`
            : undefined;
    const fileName = tryDecode(record.fileName);
    const message: TransferMessage = {
      id: record.id,
      direction: 'incoming',
      deviceId: sender ? device.id : kInboxDeviceId,
      deviceName: share
        ? hasText(record.fromDeviceName)
          ? record.fromDeviceName
          : hasText(record.fromIp)
            ? record.fromIp
            : '电脑媒体库'
        : '本机',
      deviceType: share ? 'pc' : 'inbox',
      fileName,
      fileSize: record.fileSize,
      fileType: fileTypeOf(fileName),
      messageKind: endsWithTextFolder(record.targetDirectory) ? 'text' : 'file',
      localPath: localPathOf(record.localFilePath ?? record.remotePath),
      remotePath: tryDecode(record.remotePath),
      progress: 100,
      status: 'success',
      createdAt: record.receivedAt,
      updatedAt: record.receivedAt,
    };
    if (sourceLabel !== undefined) {
      message.sourceLabel = sourceLabel;
    }
    if (share) {
      message.targetLabel = '保存到 电脑媒体库';
    } else if (record.targetServiceRole === 'file_transfer') {
      message.targetLabel = '保存到 本机收件箱';
    }
    conversations.set(conversationId, {
      ...conversation,
      messages: [...conversation.messages, message],
    });
    touched.add(conversationId);
  }
  if (touched.size === 0) {
    return { devices, conversations: input.conversations, added: false };
  }
  for (const id of touched) {
    const conversation = conversations.get(id)!;
    conversations.set(
      id,
      withLastMessage(
        { ...conversation, messages: keepLast([...conversation.messages].sort(byCreatedAt)) },
        now,
      ),
    );
  }
  // Conversations created for records that were already present stay out unless they were new.
  const list = [...conversations.values()].filter(
    (item) => touched.has(item.id) || input.conversations.some((old) => old.id === item.id),
  );
  return { devices, conversations: sortConversations(list), added: true };
}
