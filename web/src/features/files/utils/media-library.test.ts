import { describe, expect, it } from 'vitest';

import {
  chooseAdapter,
  formFromStatus,
  kEmptyStats,
  sortAdapters,
  startRequest,
  type MediaAdapter,
  type MediaForm,
} from '@/features/files/utils/media-library';
import {
  drawPassword,
  installationPassword,
  kDefaultPasswordKey,
} from '@/features/files/utils/media-library-password';

const adapter = (id: string, type: string, ip: string): MediaAdapter => ({
  id,
  name: id,
  type,
  ip,
  mac: '',
  status: 'connected',
});

describe('adapters', () => {
  const listed = [
    adapter('v1', 'virtual', '10.0.0.1'),
    adapter('w1', 'wifi', '192.168.1.20'),
    adapter('e1', 'ethernet', '192.168.2.10'),
    adapter('o1', 'bridge', '10.0.0.2'),
    adapter('e2', 'ethernet', '192.168.3.10'),
    adapter('w2', 'wifi', '192.168.4.20'),
  ];

  it('sorts Ethernet, then Wi-Fi, then the rest, keeping the listing order in a group', () => {
    expect(sortAdapters(listed).map((a) => a.id)).toEqual(['e1', 'e2', 'w1', 'w2', 'v1', 'o1']);
  });

  const sorted = sortAdapters(listed);
  it.each([
    ['the saved one when listed', 'w2', '192.168.3.10', 'w2', '192.168.4.20'],
    [
      'the one carrying the local address when the saved one is gone',
      'gone',
      '10.0.0.2',
      'o1',
      '10.0.0.2',
    ],
    [
      'the one carrying the local address when nothing is saved',
      undefined,
      '192.168.1.20',
      'w1',
      '192.168.1.20',
    ],
    [
      'the first Ethernet one when no adapter has the local address',
      undefined,
      '127.0.0.1',
      'e1',
      '192.168.2.10',
    ],
    ['the first one for an empty saved id', '', '127.0.0.1', 'e1', '192.168.2.10'],
  ])('chooses %s', (_case, saved, localIp, id, ip) => {
    expect(chooseAdapter(sorted, saved, localIp)).toEqual({ selectedId: id, localIp: ip });
  });

  it('keeps the local address without adapters', () => {
    expect(chooseAdapter([], 'x', '10.1.1.1')).toEqual({ selectedId: '', localIp: '10.1.1.1' });
  });
});

const form = (change: Partial<MediaForm> = {}): MediaForm => ({
  running: false,
  path: '/srv/media',
  portText: '8296',
  authOn: false,
  username: 'qz',
  password: '123456',
  stats: kEmptyStats,
  ...change,
});

describe('start request and status', () => {
  it('sends null credentials while authentication is off, whatever the fields hold', () => {
    expect(startRequest(form({ username: 'someone', password: 'secret' }))).toEqual({
      path: '/srv/media',
      port: 8296,
      username: null,
      password: null,
    });
    expect(startRequest(form({ authOn: true, portText: '9000' }))).toEqual({
      path: '/srv/media',
      port: 9000,
      username: 'qz',
      password: '123456',
    });
  });

  it('sends nothing without a folder; a port that is no number stays no number', () => {
    expect(startRequest(form({ path: '' }))).toBeNull();
    // JSON carries NaN as null, which the command refuses as a mistyped port.
    expect(JSON.stringify(startRequest(form({ portText: 'abc' })))).toContain('"port":null');
  });

  it('takes the running server over, keeping fields its answer leaves empty', () => {
    const stats = { videos: 1, music: 2, images: 3, documents: 4, total_size: '未扫描' };
    expect(
      formFromStatus(form(), {
        path: '/other',
        port: 9100,
        username: 'u',
        password: '',
        stats,
      }),
    ).toEqual(
      form({ running: true, path: '/other', portText: '9100', authOn: true, username: 'u', stats }),
    );
    expect(
      formFromStatus(form({ authOn: true }), {
        path: '/other',
        port: 9100,
        username: null,
        password: null,
        stats,
      }),
    ).toMatchObject({ running: true, authOn: false, username: 'qz', password: '123456' });
    expect(formFromStatus(form({ running: true }), null)).toEqual(form());
  });
});

describe('default password', () => {
  // Hands out the given bytes in turn.
  const bytesOf = (values: number[]) => {
    let at = 0;
    return (bytes: Uint8Array) => {
      for (let i = 0; i < bytes.length; i += 1) {
        bytes[i] = values[at++ % values.length]!;
      }
      return bytes;
    };
  };

  it('draws six digits, redrawing bytes that would favour low digits', () => {
    expect(drawPassword(bytesOf([250, 255, 9, 19, 249, 100, 251, 3, 42, 7]))).toBe('999032');
    expect(drawPassword((bytes) => crypto.getRandomValues(bytes))).toMatch(/^\d{6}$/);
  });

  it('is drawn once per installation and then read back; an unusable value is replaced', async () => {
    const saved = new Map<string, unknown>();
    const store = {
      get: async (key: string) => saved.get(key),
      set: async (key: string, value: string) => {
        saved.set(key, value);
      },
    };
    const first = await installationPassword(store, bytesOf([1, 2, 3, 4, 5, 6]));
    expect(first).toBe('123456');
    expect(saved.get(kDefaultPasswordKey)).toBe('123456');
    expect(await installationPassword(store, bytesOf([7]))).toBe('123456');

    saved.set(kDefaultPasswordKey, '12345');
    expect(await installationPassword(store, bytesOf([7]))).toBe('777777');
    expect(saved.get(kDefaultPasswordKey)).toBe('777777');
  });
});
