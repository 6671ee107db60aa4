import { describe, expect, it } from 'vitest';

import { metricsLine, readStats } from '@/features/mirror/webrtc/stats';

const outbound = (bytesSent: number) => ({
  type: 'outbound-rtp',
  kind: 'video',
  bytesSent,
  frameWidth: 1920,
  frameHeight: 1080,
  framesPerSecond: 29.97,
  codecId: 'COT01_108',
  packetsSent: 1200,
});
const remote = {
  type: 'remote-inbound-rtp',
  kind: 'video',
  roundTripTime: 0.0123,
  jitter: 0.00456,
  packetsLost: 3,
  nackCount: 2,
  pliCount: 1,
};
const pair = (nominated: boolean, rtt: number) => ({
  type: 'candidate-pair',
  state: 'succeeded',
  nominated,
  currentRoundTripTime: rtt,
});

describe('a statistics reading', () => {
  it('measures the bitrate between polls and names every known figure', () => {
    const first = readStats(
      [outbound(1000), remote, pair(false, 0.5), pair(true, 0.004)],
      { bytesSent: 0, at: 0 },
      10_000,
    );
    expect(first.outboundVideo?.bitrateKbps).toBeUndefined();
    expect(first.selectedPairRttMs).toBe(4);
    expect(metricsLine(first)).toBe(
      '[WebRTC Metrics] send=1920x1080 30fps pairRtt=4ms remoteRtt=12ms jitter=4.6ms nack=2 pli=1 lost=3',
    );
    const second = readStats([outbound(251000)], first.counters!, 12_000);
    // 250000 bytes in 2000 ms.
    expect(second.outboundVideo?.bitrateKbps).toBe(1000);
    expect(metricsLine(second)).toBe('[WebRTC Metrics] send=1920x1080 30fps 1000kbps');
  });

  it.each([
    ['a counter that went down', [outbound(10)], { bytesSent: 500, at: 1 }],
    ['no previous poll', [outbound(10)], { bytesSent: 0, at: 0 }],
  ])('gives no bitrate for %s', (_, entries, previous) => {
    expect(readStats(entries, previous, 2000).outboundVideo?.bitrateKbps).toBeUndefined();
  });

  it('says "-" when nothing of the send side is known', () => {
    const reading = readStats([remote], { bytesSent: 0, at: 0 }, 1);
    expect(reading.outboundVideo).toBeNull();
    expect(metricsLine(reading)).toBe(
      '[WebRTC Metrics] send=- remoteRtt=12ms jitter=4.6ms nack=2 pli=1 lost=3',
    );
  });
});
