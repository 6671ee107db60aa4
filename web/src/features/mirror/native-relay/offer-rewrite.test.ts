import { describe, expect, it } from 'vitest';

import { rewriteNativeOffer } from '@/features/mirror/native-relay/offer-rewrite';

// As webrtcbin offers it: H264 with its own profile, a bundled audio section first.
const kOffer = [
  'v=0',
  'o=- 1 0 IN IP4 0.0.0.0',
  's=-',
  't=0 0',
  'a=group:BUNDLE audio0 video0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 97',
  'c=IN IP4 0.0.0.0',
  'a=sendrecv',
  'a=rtpmap:97 OPUS/48000/2',
  'a=fmtp:97 minptime=10',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 98',
  'c=IN IP4 0.0.0.0',
  'a=sendrecv',
  'a=rtpmap:96 H264/90000',
  'a=fmtp:96 packetization-mode=1;profile-level-id=640028;level-asymmetry-allowed=1',
  'a=rtpmap:98 VP8/90000',
  'a=fmtp:98 x-google-start-bitrate=100',
  '',
].join('\r\n');

describe('the native offer rewrite', () => {
  it.each([
    [
      'movie',
      15000,
      ';x-google-start-bitrate=12000;x-google-max-bitrate=15000;x-google-min-bitrate=5000',
    ],
    [
      'game',
      30000,
      ';x-google-start-bitrate=18000;x-google-max-bitrate=30000;x-google-min-bitrate=7500',
    ],
    [
      'office',
      10000,
      ';x-google-start-bitrate=4000;x-google-max-bitrate=10000;x-google-min-bitrate=1500',
    ],
    [
      'custom',
      5000,
      ';x-google-start-bitrate=3000;x-google-max-bitrate=5000;x-google-min-bitrate=1000',
    ],
  ])('%s at %i kbps', (mode, kbps, hints) => {
    const lines = rewriteNativeOffer(kOffer, kbps, mode).split('\r\n');
    expect(lines.filter((line) => line === 'a=sendonly')).toHaveLength(2);
    expect(lines).not.toContain('a=sendrecv');
    const video = lines.indexOf('m=video 9 UDP/TLS/RTP/SAVPF 96 98');
    // After the media line and its connection line, not in the audio section.
    expect(lines[video + 2]).toBe(`b=AS:${kbps}`);
    expect(lines.filter((line) => line.startsWith('b='))).toHaveLength(1);
    expect(lines).toContain(
      `a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;level-asymmetry-allowed=1${hints}`,
    );
    // A payload that already has its hints keeps them; audio gets none.
    expect(lines).toContain('a=fmtp:98 x-google-start-bitrate=100');
    expect(lines).toContain('a=fmtp:97 minptime=10');
  });

  it('replaces a bandwidth line that is already there', () => {
    const videoHead = 'm=video 9 UDP/TLS/RTP/SAVPF 96 98\r\nc=IN IP4 0.0.0.0\r\n';
    const offer = kOffer.replace(videoHead, `${videoHead}b=AS:500\r\n`);
    const lines = rewriteNativeOffer(offer, 8000, 'movie').split('\r\n');
    expect(lines.filter((line) => line.startsWith('b='))).toEqual(['b=AS:8000']);
  });
});
