import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  closePorts,
  launchPorts,
  makeRoomId,
  signalingPortOf,
} from '@/features/mirror/webrtc/room';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the room of an attempt', () => {
  it.each([
    ['an address with a port', '192.168.1.50:52358', '192_168_1_50_52358'],
    ['a discovery identifier', 'tv-A_b9', 'tv-A_b9'],
    ['spaces, slashes and other scripts', '客厅 TV/1', '___TV_1'],
    ['the fallback', 'unknown', 'unknown'],
  ])('sanitises %s', (_, part, expected) => {
    const room = makeRoomId(part, 7, 1700000000123);
    expect(room).toMatch(new RegExp(`^${expected}-1700000000123-7-[0-9a-f]{32}$`));
  });

  it('draws 128 fresh bits for every room', () => {
    const spy = vi.spyOn(crypto, 'getRandomValues');
    const a = makeRoomId('tv', 1, 1);
    const b = makeRoomId('tv', 1, 1);
    expect(a).not.toBe(b);
    expect((spy.mock.calls[0]![0] as Uint8Array).length).toBe(16);
  });

  it.each([
    [52359, [52359], [52359, 52358]],
    [52358, [52358], [52358, 52359]],
    [6000, [6000, 52358], [6000, 52358, 52359]],
    [undefined, [52358, 52359], [52358, 52359]],
  ])('a television on port %s is launched on %j and closed on %j', (port, launch, close) => {
    expect(launchPorts(port)).toEqual(launch);
    expect(closePorts(port)).toEqual(close);
  });

  it.each([
    ['ws://192.168.1.20:40123/ws/room-1', 40123],
    ['', 18296],
    ['ws://host/ws/room', 18296],
  ])('reads the port of %j', (address, port) => {
    expect(signalingPortOf(address)).toBe(port);
  });
});
