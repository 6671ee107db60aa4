import { describe, expect, it } from 'vitest';

import {
  addBitrateHints,
  addH264FrameLimits,
  preferH264Profile,
  removeRtcpFeedback,
  rewriteOffer,
  setBandwidthLine,
  tuneOpusFmtp,
} from '@/features/mirror/webrtc/sdp';

const sdp = (...lines: string[]) => lines.join('\r\n');

// A browser's offer, cut down: VP8 first, two H.264 payloads (one constrained baseline).
const kOffer = sdp(
  'v=0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'c=IN IP4 0.0.0.0',
  'a=rtpmap:111 opus/48000/2',
  'a=fmtp:111 minptime=10;useinbandfec=1',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 102 108 98',
  'c=IN IP4 0.0.0.0',
  'a=rtpmap:96 VP8/90000',
  'a=rtcp-fb:96 goog-remb',
  'a=rtcp-fb:96 transport-cc',
  'a=rtcp-fb:96 nack',
  'a=rtpmap:102 H264/90000',
  'a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f',
  'a=rtpmap:108 H264/90000',
  'a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
  'a=rtcp-fb:108 Transport-CC',
  'a=rtpmap:98 VP9/90000',
  'a=fmtp:98 profile-id=0',
  '',
);

const line = (text: string, prefix: string) =>
  text.split('\r\n').find((entry) => entry.startsWith(prefix));

describe('the offer rewrite', () => {
  it.each([
    [
      'constrained baseline H.264 moves first',
      'm=video 9 UDP/TLS/RTP/SAVPF 96 102 108 98',
      'm=video 9 UDP/TLS/RTP/SAVPF 108 96 102 98',
    ],
    ['a short media line stays', 'm=video 9 UDP/TLS/RTP/SAVPF', 'm=video 9 UDP/TLS/RTP/SAVPF'],
  ])('profile order: %s', (_, media, expected) => {
    const text = kOffer.replace('m=video 9 UDP/TLS/RTP/SAVPF 96 102 108 98', media);
    expect(line(preferH264Profile(text), 'm=video')).toBe(expected);
  });

  it('adds frame limits to every H.264 format line, inserting a missing one', () => {
    const text = kOffer.replace(
      'a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f\r\n',
      '',
    );
    const out = addH264FrameLimits(text, 25, 1920, 1080);
    const limits = ';max-fr=2500;max-fs=8160;max-mbps=204000';
    expect(out.split('\r\n')).toContain(
      `a=fmtp:102 profile-level-id=42e01f;level-asymmetry-allowed=1;packetization-mode=1${limits}`,
    );
    const lines = out.split('\r\n');
    expect(lines[lines.indexOf('a=rtpmap:102 H264/90000') + 1]).toMatch(/^a=fmtp:102 /);
    expect(line(out, 'a=fmtp:108')).toBe(
      `a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f${limits}`,
    );
    expect(line(out, 'a=fmtp:98')).toBe('a=fmtp:98 profile-id=0');
    // A missing size counts as 1280 × 720; a line with limits keeps them.
    expect(line(addH264FrameLimits(kOffer, 30), 'a=fmtp:108')).toContain(
      ';max-fr=3000;max-fs=3600;max-mbps=108000',
    );
    expect(addH264FrameLimits(out, 60, 1280, 720)).toBe(out);
  });

  it.each([
    ['inserted after c=', kOffer, 'b=AS:8000'],
    [
      'replaces a b= line after i= and c=',
      kOffer.replace(
        'm=video 9 UDP/TLS/RTP/SAVPF 96 102 108 98\r\nc=IN IP4 0.0.0.0',
        'm=video 9 UDP/TLS/RTP/SAVPF 96 102 108 98\r\ni=screen\r\nc=IN IP4 0.0.0.0\r\nb=TIAS:1',
      ),
      'b=AS:8000',
    ],
  ])('bandwidth line: %s', (_, text, expected) => {
    const lines = setBandwidthLine(text, 8000).split('\r\n');
    const media = lines.findIndex((entry) => entry.startsWith('m=video'));
    const after = lines.slice(media + 1).find((entry) => !/^[ic]=/.test(entry));
    expect(after).toBe(expected);
    expect(lines.filter((entry) => entry.startsWith('b=')).length).toBe(1);
  });

  it('leaves an SDP without video alone', () => {
    const audioOnly = sdp('v=0', 'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=rtpmap:111 opus/48000/2');
    expect(setBandwidthLine(audioOnly, 1000)).toBe(audioOnly);
    expect(preferH264Profile(audioOnly)).toBe(audioOnly);
  });

  it.each([
    [
      'movie',
      15000,
      true,
      ';x-google-start-bitrate=12000;x-google-max-bitrate=15000;x-google-min-bitrate=5000',
    ],
    [
      'office',
      10000,
      false,
      ';x-google-start-bitrate=4000;x-google-max-bitrate=10000;x-google-min-bitrate=1500',
    ],
    [
      'movie at 50000',
      50000,
      true,
      ';x-google-start-bitrate=30000;x-google-max-bitrate=50000;x-google-min-bitrate=12500',
    ],
  ])('bitrate hints for %s', (_, kbps, movie, hints) => {
    const out = addBitrateHints(kOffer, kbps, movie);
    expect(line(out, 'a=fmtp:108')).toMatch(new RegExp(`${hints.replace(/[.;]/g, '\\$&')}$`));
    expect(line(out, 'a=fmtp:98')).toBe(`a=fmtp:98 profile-id=0${hints}`);
    // VP8 has no format line: nothing is added for it; Opus is no video codec.
    expect(line(out, 'a=fmtp:96')).toBeUndefined();
    expect(line(out, 'a=fmtp:111')).toBe('a=fmtp:111 minptime=10;useinbandfec=1');
    expect(addBitrateHints(out, 2000, false)).toBe(out);
  });

  it('drops the bandwidth-estimation feedback in any case and keeps the rest', () => {
    const out = removeRtcpFeedback(kOffer);
    expect(out).not.toMatch(/goog-remb|transport-cc/i);
    expect(out.split('\r\n')).toContain('a=rtcp-fb:96 nack');
  });

  it.each([
    ['replaces the format line', kOffer, 1],
    [
      'inserts it after the rtpmap line',
      kOffer.replace('a=fmtp:111 minptime=10;useinbandfec=1\r\n', ''),
      1,
    ],
    ['needs an audio section', kOffer.replace('m=audio', 'm=application'), 0],
  ])('Opus: %s', (_, text, count) => {
    const lines = tuneOpusFmtp(text).split('\r\n');
    const tuned = 'a=fmtp:111 maxaveragebitrate=32000;stereo=1;useinbandfec=1;usedtx=0;minptime=10';
    expect(lines.filter((entry) => entry === tuned).length).toBe(count);
    if (count === 1) {
      expect(lines[lines.indexOf('a=rtpmap:111 opus/48000/2') + 1]).toBe(tuned);
      expect(lines.filter((entry) => entry.startsWith('a=fmtp:111')).length).toBe(1);
    }
  });

  it.each([
    ['game without sound', 'game', false, false, true],
    ['movie with sound', 'movie', true, true, false],
  ])('all rules in order: %s', (_, mode, audio, tunedOpus, noFeedback) => {
    const out = rewriteOffer(kOffer, {
      fps: 60,
      width: 1280,
      height: 720,
      kbps: 8000,
      mode,
      audio,
    });
    expect(line(out, 'm=video')).toBe('m=video 9 UDP/TLS/RTP/SAVPF 108 96 102 98');
    expect(out).toContain('b=AS:8000');
    expect(line(out, 'a=fmtp:108')).toContain(
      ';max-fr=6000;max-fs=3600;max-mbps=216000;x-google-start-bitrate=',
    );
    expect(out.includes('maxaveragebitrate=32000')).toBe(tunedOpus);
    expect(!/goog-remb|transport-cc/i.test(out)).toBe(noFeedback);
  });
});
