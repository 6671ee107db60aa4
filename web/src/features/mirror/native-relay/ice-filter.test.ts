import { describe, expect, it } from 'vitest';

import { filterCandidate } from '@/features/mirror/native-relay/ice-filter';

const kHost = '192.168.1.20';

describe('the relay ICE filter', () => {
  it.each([
    [
      'a UDP host candidate on the address',
      'candidate:1 1 UDP 2122260223 192.168.1.20 50000 typ host',
      kHost,
      'UDP',
    ],
    [
      'a TCP host candidate',
      'candidate:2 1 TCP 1518280447 192.168.1.20 9 typ host tcptype active',
      kHost,
      'TCP',
    ],
    [
      'upper-case type and transport',
      'candidate:1 1 udp 2122260223 192.168.1.20 50000 typ HOST',
      kHost,
      'UDP',
    ],
    [
      'a server-reflexive candidate',
      'candidate:3 1 UDP 1686052607 203.0.113.7 50000 typ srflx raddr 192.168.1.20 rport 50000',
      '203.0.113.7',
      null,
    ],
    [
      'a relayed candidate on the address',
      'candidate:4 1 UDP 41885439 192.168.1.20 3478 typ relay',
      kHost,
      null,
    ],
    [
      'another address (a virtual adapter)',
      'candidate:1 1 UDP 2122260223 172.17.0.1 50000 typ host',
      kHost,
      null,
    ],
    [
      'an IPv6 host candidate',
      'candidate:1 1 UDP 2122260223 fe80::1 50000 typ host',
      'fe80::1',
      null,
    ],
    [
      'an octet above 255',
      'candidate:1 1 UDP 2122260223 192.168.1.256 50000 typ host',
      '192.168.1.256',
      null,
    ],
    ['fewer than 8 fields', 'candidate:1 1 UDP 2122260223 192.168.1.20 typ host', kHost, null],
    [
      '"typ" as the last field',
      'candidate:1 1 UDP 2122260223 192.168.1.20 50000 host typ',
      kHost,
      null,
    ],
    ['"typ" as the first field', 'typ 1 UDP 2122260223 192.168.1.20 50000 host x', kHost, null],
    ['no "typ" at all', 'candidate:1 1 UDP 2122260223 192.168.1.20 50000 kind host', kHost, null],
    ['another transport', 'candidate:1 1 SCTP 2122260223 192.168.1.20 50000 typ host', kHost, null],
  ])('%s', (_name, line, expected, transport) => {
    expect(filterCandidate(line, expected)).toBe(transport);
  });
});
