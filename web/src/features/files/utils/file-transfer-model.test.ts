import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  deviceEntries,
  fileTransferActions,
  fileTransferStore,
  resetFileTransferStore,
} from '@/features/files/stores/file-transfer-store';
import {
  hasLocalFile,
  needsTimeLine,
  outboxFileName,
  targetDirectory,
  textFileName,
  timeLineText,
  transferSizeText,
} from '@/features/files/utils/file-transfer-format';
import {
  conversationIdOf,
  deviceKind,
  inboxDevice,
  mergeStoredConversations,
  normalizeDevice,
  syncRecords,
  type IncomingFileTransferRecord,
  type TransferConversation,
  type TransferMessage,
} from '@/features/files/utils/file-transfer-model';
import { adapterAddress, networkSignature } from '@/features/files/utils/file-transfer-network';
import { setTransportForTests } from '@/lib/bridge';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const kNow = '2026-05-01T10:00:00.000Z';

function message(id: string, createdAt: string, extra: Partial<TransferMessage> = {}) {
  return {
    id,
    direction: 'outgoing',
    deviceId: 'd',
    deviceName: 'TV',
    deviceType: 'tv',
    fileName: `${id}.png`,
    fileType: 'image',
    messageKind: 'file',
    progress: 100,
    status: 'success',
    createdAt,
    updatedAt: createdAt,
    ...extra,
  } as TransferMessage;
}

function minutes(n: number): string {
  return new Date(Date.parse('2026-05-01T08:00:00.000Z') + n * 60_000).toISOString();
}

function record(id: string, extra: Partial<IncomingFileTransferRecord> = {}) {
  return {
    id,
    fileName: `${id}.txt`,
    fileSize: 12,
    remotePath: `/VelmoraCast_Files/${id}.txt`,
    localFilePath: `/data/file-transfer-webdav/VelmoraCast_Files/${id}.txt`,
    targetDirectory: '/VelmoraCast_Files',
    receivedAt: minutes(30),
    fromIp: '10.0.0.9',
    fromDeviceId: 'AA:BB:CC:DD:EE:FF',
    fromDeviceName: 'Study PC',
    fromDeviceType: 'pc',
    targetServiceRole: 'file_transfer',
    username: null,
    ...extra,
  } as IncomingFileTransferRecord;
}

describe('device kinds and conversation ids', () => {
  it.each([
    [{ serviceRole: 'share', type: 'tv', port: 5990 }, 'pc'],
    [{ serviceRole: 'file_transfer', port: 8297 }, 'pc'],
    [{ type: 'tv', port: 8080 }, 'tv'],
    [{ port: 5990 }, 'tv'],
    [{ device_type: 'tv', port: 1234 }, 'tv'],
    [{ type: 'phone', port: 1234 }, 'phone'],
    [{ port: 8296 }, 'pc'],
    [{ port: 8297 }, 'pc'],
    [{ port: 1234 }, 'other'],
  ])('%j is a %s', (device, kind) => {
    expect(deviceKind(device)).toBe(kind);
  });

  it.each([
    [{ ip: '10.0.0.2', type: 'pc', port: 8297, serviceRole: 'file_transfer' }, 'pc:10.0.0.2'],
    [{ ip: '10.0.0.2', type: 'pc', port: 8296 }, 'pc:10.0.0.2:share'],
    [{ ip: '10.0.0.2', type: 'pc', port: 18297, serviceRole: 'share' }, 'pc:10.0.0.2:share'],
    [{ ip: '10.0.0.2', type: 'pc', port: 0 }, 'pc:10.0.0.2'],
    [{ ip: '10.0.0.3', type: 'tv', port: 0 }, '10.0.0.3:5990'],
    [{ ip: '10.0.0.3', type: 'tv', port: 6000 }, '10.0.0.3:6000'],
    [{ ip: '', type: 'inbox', port: 8297, isInbox: true }, '__local_inbox__'],
  ])('%j has the id %s', (device, id) => {
    expect(conversationIdOf(device)).toBe(id);
  });

  it('normalising keys, names and defaults a device', () => {
    expect(normalizeDevice({ ip: '10.0.0.3', type: 'tv', port: 0 })).toMatchObject({
      id: '10.0.0.3:5990',
      name: '10.0.0.3',
      port: 5990,
      lastSeen: '刚刚',
      username: '',
      password: '',
      isOnline: true,
    });
    expect(normalizeDevice({ ip: '10.0.0.2', type: 'pc', port: 0 }).port).toBe(0);
  });
});

describe('stored conversations', () => {
  it('two conversations of one id merge without duplicates, the newer copy winning', () => {
    const older = message('m2', minutes(2), { status: 'failed', updatedAt: minutes(3) });
    const newer = message('m2', minutes(2), { status: 'success', updatedAt: minutes(9) });
    const stored: TransferConversation[] = [
      {
        id: '10.0.0.3:5990',
        deviceId: '10.0.0.3:5990',
        deviceName: 'TV',
        deviceType: 'tv',
        deviceIp: '10.0.0.3',
        devicePort: 5990,
        updatedAt: minutes(9),
        messages: [message('m1', minutes(1)), newer],
      },
      {
        // An older copy stored before ports were part of the id.
        id: '10.0.0.3',
        deviceId: '10.0.0.3',
        deviceName: 'TV',
        deviceType: 'tv',
        deviceIp: '10.0.0.3',
        devicePort: 0,
        updatedAt: minutes(5),
        messages: [
          older,
          message('m3', minutes(4), {
            fileName: '1714550000000-ab12cd-%E5%9B%BE.png',
            remotePath: '/ov_files/images/%E5%9B%BE.png',
            previewUrl: 'blob:http://x/1',
          }),
        ],
      },
    ];
    const merged = mergeStoredConversations(stored, kNow);
    expect(merged).toHaveLength(1);
    const [only] = merged;
    expect(only!.id).toBe('10.0.0.3:5990');
    expect(only!.messages.map((item) => [item.id, item.status])).toEqual([
      ['m1', 'success'],
      ['m2', 'success'],
      ['m3', 'success'],
    ]);
    expect(only!.messages[2]).toMatchObject({
      fileName: '图.png',
      remotePath: '/ov_files/images/图.png',
    });
    expect(only!.messages[2]!.previewUrl).toBeUndefined();
    expect(only!.updatedAt).toBe(minutes(9));
    expect(only!.lastMessage).toBe('已发送 图.png');
  });

  it('a conversation of 250 messages keeps the newest 200', () => {
    const messages = Array.from({ length: 250 }, (_, n) => message(`m${n}`, minutes(n)));
    const [only] = mergeStoredConversations(
      [
        {
          id: 'pc:10.0.0.2',
          deviceId: 'pc:10.0.0.2',
          deviceName: 'PC',
          deviceType: 'pc',
          deviceIp: '10.0.0.2',
          devicePort: 8297,
          deviceServiceRole: 'file_transfer',
          updatedAt: minutes(250),
          messages,
        },
      ],
      kNow,
    );
    expect(only!.messages).toHaveLength(200);
    expect(only!.messages[0]!.id).toBe('m50');
    expect(only!.messages.at(-1)!.id).toBe('m249');
  });
});

describe('incoming records', () => {
  const base = () => ({
    devices: [inboxDevice('10.0.0.1', 8297)],
    conversations: [] as TransferConversation[],
    savedKeys: [] as string[],
    receiveEnabled: true,
    inbox: inboxDevice('10.0.0.1', 8297),
  });

  it('a record arriving twice is added once', () => {
    const first = syncRecords(base(), [record('r1'), record('r1')], kNow);
    expect(first.added).toBe(true);
    const inbox = first.conversations.find((item) => item.id === '__local_inbox__');
    expect(inbox!.messages).toHaveLength(1);
    expect(inbox!.messages[0]).toMatchObject({
      direction: 'incoming',
      deviceId: '__local_inbox_device__',
      deviceName: '本机',
      sourceLabel: '来自 Study PC (10.0.0.9)',
      targetLabel: '保存到 本机收件箱',
      status: 'success',
      progress: 100,
      localPath: '/data/file-transfer-webdav/VelmoraCast_Files/r1.txt',
    });
    const again = syncRecords(
      { ...base(), devices: first.devices, conversations: first.conversations },
      [record('r1')],
      kNow,
    );
    expect(again.added).toBe(false);
    expect(again.conversations).toBe(first.conversations);
  });

  it('receiving off drops inbox records and keeps "share" records in the sender\'s conversation', () => {
    const result = syncRecords(
      { ...base(), devices: [], receiveEnabled: false },
      [
        record('to-inbox'),
        record('to-library', {
          targetServiceRole: 'share',
          targetDirectory: '/movies',
          remotePath: '/movies/a%20b.mp4',
          fileName: 'a%20b.mp4',
        }),
        record('text', { targetDirectory: '/VelmoraCast_Messages' }),
      ],
      kNow,
    );
    expect(result.conversations.map((item) => item.id)).toEqual(['pc:10.0.0.9:share']);
    const [library] = result.conversations;
    expect(library!.messages).toHaveLength(1);
    expect(library!.messages[0]).toMatchObject({
      fileName: 'a b.mp4',
      fileType: 'video',
      deviceType: 'pc',
      deviceId: 'pc:10.0.0.9:share',
      targetLabel: '保存到 电脑媒体库',
    });
    expect(result.devices.map((item) => item.id)).toEqual(['pc:10.0.0.9:share']);
  });

  it('a text record is a text message; a sender without a name is named by a known device', () => {
    const known = normalizeDevice({
      ip: '10.0.0.9',
      name: 'Known',
      type: 'pc',
      port: 8297,
      serviceRole: 'file_transfer',
    });
    const result = syncRecords(
      { ...base(), devices: [...base().devices, known] },
      [record('t', { targetDirectory: '/VelmoraCast_Messages', fromDeviceName: null })],
      kNow,
    );
    const inbox = result.conversations.find((item) => item.id === '__local_inbox__')!;
    expect(inbox.messages[0]).toMatchObject({
      messageKind: 'text',
      sourceLabel: '来自 Known (10.0.0.9)',
    });
    expect(inbox.lastMessage).toBe('文本消息');
  });
});

describe('message list texts', () => {
  it.each([
    [undefined, ''],
    [0, ''],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [5.25 * 1024 ** 2, '5.3 MB'],
    [1024 ** 5 * 2, '2048 TB'],
  ])('%s bytes read %j', (size, text) => {
    expect(transferSizeText(size)).toBe(text);
  });

  it('time lines stand first, after 5 minutes and on a new day', () => {
    const at = (iso: string) => message('x', iso);
    const first = at('2026-05-01T08:00:00');
    expect(needsTimeLine(first, undefined)).toBe(true);
    expect(needsTimeLine(at('2026-05-01T08:04:59'), first)).toBe(false);
    expect(needsTimeLine(at('2026-05-01T08:05:00'), first)).toBe(true);
    expect(needsTimeLine(at('2026-05-02T00:00:01'), at('2026-05-01T23:59:00'))).toBe(true);
    const now = new Date('2026-06-01T00:00:00');
    expect(timeLineText('2026-05-01T08:03:00', now)).toBe('05/01 08:03');
    expect(timeLineText('2025-12-31T23:09:00', now)).toBe('2025/12/31 23:09');
  });

  it('folders, names and local paths', () => {
    expect(targetDirectory('tv', 'image', 'file')).toBe('/ov_files/images');
    expect(targetDirectory('tv', 'video', 'file')).toBe('/ov_files/videos');
    expect(targetDirectory('tv', 'file', 'file')).toBe('/ov_files/files');
    expect(targetDirectory('tv', 'file', 'text')).toBe('/ov_files/files');
    expect(targetDirectory('pc', 'audio', 'file')).toBe('/VelmoraCast_Files');
    expect(targetDirectory('pc', 'file', 'text')).toBe('/VelmoraCast_Messages');
    expect(outboxFileName('a<b>:"c/d\\e|f?g*\u0001.txt', 7)).toBe('a_b___c_d_e_f_g__.txt');
    expect(outboxFileName('', 7)).toBe('file-7');
    expect(textFileName(new Date(2026, 2, 4, 5, 6, 7))).toBe('2026-03-04 05-06-07.txt');
    expect(
      [
        '/home/u/a.txt',
        'C:\\a.txt',
        './a',
        '/VelmoraCast_Files/a',
        '/.qz_text_messages/b',
        'a',
      ].map((localPath) => hasLocalFile({ localPath })),
    ).toEqual([true, true, false, false, false, false]);
  });

  it('the network signature lists connected adapters with an address', () => {
    const adapter = (id: string, ip: string, status: string) => ({
      id,
      name: id,
      type: 'ethernet',
      ip,
      mac: '',
      status,
    });
    expect(
      networkSignature([
        adapter('lan1', '10.78.0.1', 'connected'),
        adapter('lan0', '10.77.0.1', 'connected'),
        adapter('wlan0', '', 'connected'),
        adapter('lan2', '10.79.0.1', 'disconnected'),
      ]),
    ).toBe('lan0:10.77.0.1:connected|lan1:10.78.0.1:connected');
    expect(networkSignature([])).toBeNull();
    expect(networkSignature(null)).toBeNull();
  });

  it('the adapters give the local address when nothing else does', () => {
    const adapter = (ip: string, type = 'ethernet', status = 'connected') => ({
      id: ip,
      name: ip,
      type,
      ip,
      mac: '',
      status,
    });
    const cases: [ReturnType<typeof adapter>[] | null, string][] = [
      [[adapter('198.51.100.10')], '198.51.100.10'],
      // Ethernet before Wi-Fi before the rest, a private address first.
      [
        [adapter('192.168.1.5', 'wifi'), adapter('10.0.0.2', 'virtual'), adapter('10.0.0.3')],
        '10.0.0.3',
      ],
      [[adapter('198.51.100.10'), adapter('172.20.0.4', 'wifi')], '172.20.0.4'],
      [[adapter('172.32.0.1'), adapter('192.0.2.1', 'wifi')], '172.32.0.1'],
      // Unusable, down or not IPv4: none.
      [
        [
          adapter('127.0.0.1'),
          adapter('169.254.3.4'),
          adapter('198.18.0.1'),
          adapter('0.0.0.0'),
          adapter('10.0.0.9', 'ethernet', 'disconnected'),
          adapter('fe80::1'),
          adapter('10.0.0.256'),
          adapter(''),
        ],
        '',
      ],
      [[], ''],
      [null, ''],
    ];
    for (const [adapters, address] of cases) {
      expect(adapterAddress(adapters), JSON.stringify(adapters)).toBe(address);
    }
  });
});

function selectedMessageOf(conversationId: string, messageId: string) {
  return fileTransferStore
    .get()
    .conversations.find((item) => item.id === conversationId)
    ?.messages.find((item) => item.id === messageId);
}

// store.json as the shell keeps it: get, set and save of one file.
function storeJson(bridge: FakeBridge, initial: Record<string, unknown>) {
  const values = { ...initial };
  bridge
    .answer('plugin:store|load', null)
    .handle('plugin:store|get', (args) => {
      const key = String(args.key);
      return { value: values[key] ?? null, exists: key in values };
    })
    .handle('plugin:store|set', (args) => {
      values[String(args.key)] = args.value;
      return null;
    })
    .answer('plugin:store|save', null);
  return values;
}

describe('the store over store.json', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetFileTransferStore();
    bridge = installFakeBridge();
  });
  afterEach(() => setTransportForTests(null));

  it('receiving off hides the inbox and keeps share conversations; on brings the inbox back', async () => {
    const records = [
      record('in1'),
      record('lib1', { targetServiceRole: 'share', targetDirectory: '/', remotePath: '/lib1.txt' }),
    ];
    const values = storeJson(bridge, {
      file_transfer_saved_devices: [{ ip: '10.0.0.30', name: 'Bedroom', type: 'tv', port: 5990 }],
    });
    let enabled = false;
    bridge
      .handle('load_incoming_file_transfer_records', () => records)
      .handle('get_transfer_receive_enabled', () => enabled)
      .answer('check_transfer_server_status', {
        path: '/x',
        port: 8297,
        ip: '10.0.0.1',
        serviceRole: 'file_transfer',
      });
    await fileTransferActions.initialize();
    const ids = () => deviceEntries().map((entry) => entry.conversationId);
    expect(ids().sort()).toEqual(['10.0.0.30:5990', 'pc:10.0.0.9:share']);
    expect(fileTransferStore.get().conversations.map((item) => item.id)).toEqual([
      'pc:10.0.0.9:share',
    ]);
    expect(deviceEntries().find((entry) => entry.isSaved)?.name).toBe('Bedroom');
    expect(fileTransferStore.get().selectedConversationId).toBe('pc:10.0.0.9:share');

    enabled = true;
    await fileTransferActions.setReceiveEnabled(true);
    const inbox = fileTransferStore
      .get()
      .conversations.find((item) => item.id === '__local_inbox__');
    expect(inbox?.messages.map((item) => item.id)).toEqual(['in1']);
    expect(deviceEntries().find((entry) => entry.isInbox)).toMatchObject({
      ip: '10.0.0.1',
      port: 8297,
    });
    const persisted = values.file_transfer_conversations as TransferConversation[];
    expect(persisted.map((item) => item.id).sort()).toEqual([
      '__local_inbox__',
      'pc:10.0.0.9:share',
    ]);

    fileTransferActions.selectConversation('__local_inbox__');
    await fileTransferActions.setReceiveEnabled(false);
    expect(ids()).not.toContain('__local_inbox__');
    expect(fileTransferStore.get().selectedConversationId).toBe('pc:10.0.0.9:share');
    expect(
      fileTransferStore.get().conversations.find((item) => item.id === 'pc:10.0.0.9:share')!
        .messages,
    ).toHaveLength(1);
  });

  it("an inbox without a server or a route takes the adapters' address, now or once known", async () => {
    storeJson(bridge, {});
    let adapters: unknown[] = [];
    bridge
      .answer('load_incoming_file_transfer_records', [])
      .answer('get_transfer_receive_enabled', true)
      .answer('check_transfer_server_status', null)
      .fail('ensure_transfer_server_started', 'Daemon not running')
      .fail('get_local_ip', 'Network is unreachable (os error 101)')
      .handle('get_network_adapters', () => adapters);
    const inbox = () => deviceEntries().find((entry) => entry.isInbox);
    await fileTransferActions.initialize();
    expect(inbox()).toMatchObject({ ip: '', port: 0 });
    await fileTransferActions.refreshInboxAddress();
    expect(inbox()?.ip).toBe('');

    adapters = [
      { id: 'en1', name: 'en1', type: 'ethernet', ip: '10.0.0.7', mac: '', status: 'connected' },
    ];
    await fileTransferActions.refreshInboxAddress();
    expect(inbox()).toMatchObject({ ip: '10.0.0.7', port: 0 });
    // Looking again is only asking: the inbox is started once, and a known address stays.
    const asked = bridge.callsOf('check_transfer_server_status').length;
    await fileTransferActions.refreshInboxAddress();
    expect(bridge.callsOf('ensure_transfer_server_started')).toHaveLength(1);
    expect(bridge.callsOf('check_transfer_server_status')).toHaveLength(asked);
  });

  it('an upload under way is written at its start and end, not at each progress event', async () => {
    const values = storeJson(bridge, {});
    bridge
      .answer('load_incoming_file_transfer_records', [])
      .answer('get_transfer_receive_enabled', false);
    await fileTransferActions.initialize();
    const tv = normalizeDevice({ ip: '10.0.0.30', name: 'Bedroom', type: 'tv', port: 5990 });
    const writes = () =>
      bridge
        .callsOf('plugin:store|set')
        .filter((args) => args.key === 'file_transfer_conversations').length;
    const stored = () =>
      (values.file_transfer_conversations as TransferConversation[])[0]!.messages[0]!;
    const sent = await fileTransferActions.createOutgoingMessage(tv, '/home/u/a.png', {
      fileSize: 4096,
    });
    const id = conversationIdOf(tv);
    const update = (change: Parameters<typeof fileTransferActions.updateMessageStatus>[2]) =>
      fileTransferActions.updateMessageStatus(id, sent.id, change);

    // Each step: the change, whether it is written, and what store.json then holds.
    const steps: [string, Parameters<typeof update>[0], boolean, Partial<TransferMessage>][] = [
      [
        'the target is named',
        { status: 'uploading', progress: 0, remotePath: '/ov_files/images/a.png' },
        true,
        { status: 'uploading', remotePath: '/ov_files/images/a.png' },
      ],
      ['progress', { status: 'uploading', progress: 40, fileSize: 4096 }, false, { progress: 0 }],
      ['more progress', { status: 'uploading', progress: 80 }, false, { progress: 0 }],
      ['it fails', { status: 'failed', progress: 80, error: 'HTTP 507' }, true, { progress: 80 }],
      ['a retry starts', { status: 'uploading', progress: 0, error: undefined }, true, {}],
      ['the retry moves', { status: 'uploading', progress: 50 }, false, { progress: 0 }],
      ['it ends', { status: 'success', progress: 100 }, true, { status: 'success' }],
    ];
    for (const [step, change, written, holds] of steps) {
      const before = writes();
      await update(change);
      expect(writes() - before, step).toBe(written ? 1 : 0);
      expect(stored(), step).toMatchObject(holds);
    }
    expect(stored().error).toBeUndefined();
    expect(selectedMessageOf(id, sent.id)).toMatchObject({ status: 'success', progress: 100 });

    // A reload finds what the send ended with.
    resetFileTransferStore();
    await fileTransferActions.initialize();
    expect(selectedMessageOf(id, sent.id)).toMatchObject({
      status: 'success',
      progress: 100,
      remotePath: '/ov_files/images/a.png',
    });
  });

  it('a scan keeps saved devices and the inbox and drops earlier results', async () => {
    storeJson(bridge, {
      file_transfer_saved_devices: [{ ip: '10.0.0.30', name: 'Bedroom', type: 'tv', port: 5990 }],
    });
    let found = [{ ip: '10.0.0.40', name: 'Living', model: 'Smart TV', port: 5990 }];
    bridge
      .answer('load_incoming_file_transfer_records', [])
      .answer('get_transfer_receive_enabled', true)
      .answer('check_transfer_server_status', {
        path: '/x',
        port: 8297,
        ip: '10.0.0.1',
        serviceRole: 'file_transfer',
      })
      .handle('search_devices', () => found);
    await fileTransferActions.initialize();
    await fileTransferActions.scanDevices('10.0.0.40');
    expect(bridge.callsOf('search_devices')).toEqual([
      { mode: 'file_transfer', knownIp: '10.0.0.40' },
    ]);
    const names = () =>
      deviceEntries()
        .map((entry) => entry.name)
        .sort();
    expect(names()).toEqual(['Bedroom', 'Living', '本机']);
    found = [{ ip: '10.0.0.50', name: 'Other', model: 'box', port: 8297 }];
    await fileTransferActions.scanDevices(null);
    expect(names()).toEqual(['Bedroom', 'Other', '本机']);
    expect(deviceEntries().find((entry) => entry.name === 'Other')?.conversationId).toBe(
      'pc:10.0.0.50',
    );
  });
});
