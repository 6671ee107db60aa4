import { describe, expect, it } from 'vitest';

import type { DeviceRecord } from '@/features/mirror/types/device';
import {
  displayName,
  filterRecords,
  isIpv4,
  manualRecord,
  recordFromSearch,
  sameDeviceElsewhere,
  sortRecords,
} from '@/features/mirror/utils/device-list';

describe('records from the search', () => {
  it('builds id, name, model and deviceId', () => {
    const found = { id: 'tv-1', name: '  客厅电视 ', ip: '192.168.1.9', port: 52358, model: 'X5' };
    expect(recordFromSearch(found)).toEqual({
      id: 'remote-192.168.1.9:52358',
      name: '客厅电视',
      ip: '192.168.1.9:52358',
      model: 'X5',
      status: 'online',
      deviceId: 'tv-1',
      raw: found,
    });
    const bare = recordFromSearch({ id: '', name: '', ip: '10.0.0.2', model: null });
    expect(bare).toMatchObject({
      id: 'remote-10.0.0.2',
      name: '电视 10.0.0.2',
      model: '局域网设备',
    });
    expect(bare.deviceId).toBeNull();
    expect(recordFromSearch({ id: 'x', name: 42 as unknown as string, ip: '10.0.0.3' }).name).toBe(
      '电视 10.0.0.3',
    );
  });

  it('sorts by the address numbers, then the port', () => {
    const records = [
      '192.168.1.20:8000',
      '192.168.1.3:52359',
      '192.168.1.3',
      '10.0.0.200',
      '192.168.1.3:52358',
    ].map((ip) => ({ ip }) as DeviceRecord);
    expect(sortRecords(records).map((record) => record.ip)).toEqual([
      '10.0.0.200',
      '192.168.1.3',
      '192.168.1.3:52358',
      '192.168.1.3:52359',
      '192.168.1.20:8000',
    ]);
  });

  it('filters on address, name and model, ignoring case and spaces', () => {
    const records = [
      { ip: '192.168.1.3:1', name: 'Living Room', model: 'X5' },
      { ip: '192.168.1.4:1', name: '卧室', model: 'Velmora Box' },
    ] as DeviceRecord[];
    const names = (text: string) => filterRecords(records, text).map((record) => record.name);
    expect(names('  ')).toEqual(['Living Room', '卧室']);
    expect(names(' LIVING ')).toEqual(['Living Room']);
    expect(names('1.4')).toEqual(['卧室']);
    expect(names('box')).toEqual(['卧室']);
    expect(names('nothing')).toEqual([]);
  });
});

describe('manual address', () => {
  const cases: [string, boolean][] = [
    ['192.168.1.100', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['192.168.1.256', false],
    ['192.168.1', false],
    ['192.168.1.1.1', false],
    ['192.168.01.1000', false],
    ['a.b.c.d', false],
    ['192.168.1.', false],
    [' 192.168.1.1', false],
  ];
  it.each(cases)('%s is an address: %s', (text, expected) => {
    expect(isIpv4(text)).toBe(expected);
  });

  const listed = [
    recordFromSearch({ id: 'tv-9', name: '客厅', ip: '192.168.1.9', port: 27181, model: 'X5' }),
    recordFromSearch({ id: 'tv-1', name: '卧室', ip: '192.168.1.50', port: 52359 }),
  ];

  it('carries port 52358 whatever answered, with the listed device’s id and raw record', () => {
    expect(manualRecord(listed, '192.168.1.9')).toEqual({
      id: 'remote-192.168.1.9:52358',
      name: '客厅',
      ip: '192.168.1.9:52358',
      model: '局域网设备',
      status: 'connected',
      deviceId: 'tv-9',
      raw: { id: 'tv-9', name: '客厅', ip: '192.168.1.9', port: 52358, model: 'X5', manual: true },
    });
    const unlisted = manualRecord(listed, '192.168.1.77');
    expect(unlisted).toMatchObject({ name: '电视 192.168.1.77', ip: '192.168.1.77:52358' });
    expect(unlisted.deviceId).toBeNull();
  });

  it('names an address by the list, then the given name, then the address', () => {
    expect(displayName(listed, '192.168.1.50', '旧名')).toBe('卧室');
    expect(displayName(listed, '192.168.1.77', '书房')).toBe('书房');
    expect(displayName(listed, '192.168.1.77', '未知设备')).toBe('电视 192.168.1.77');
    expect(displayName(listed, '192.168.1.77')).toBe('电视 192.168.1.77');
  });

  it('finds the connected television at another address only', () => {
    const connected = { ...listed[1]!, ip: '192.168.1.40:52358' };
    expect(sameDeviceElsewhere(listed, connected, '192.168.1.40')?.ip).toBe('192.168.1.50:52359');
    expect(sameDeviceElsewhere(listed, connected, '192.168.1.50')).toBeUndefined();
    expect(sameDeviceElsewhere(listed, null, '192.168.1.40')).toBeUndefined();
    expect(
      sameDeviceElsewhere(listed, { ...connected, deviceId: null }, '192.168.1.40'),
    ).toBeUndefined();
  });
});
