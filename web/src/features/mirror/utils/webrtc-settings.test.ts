import { describe, expect, it } from 'vitest';

import {
  initialWebRtcSettings,
  loadWebRtcSettings,
  networkTierOf,
  recommendsAirPlay,
  showsUpgradeTip,
  storedWebRtcRecord,
  tierLogLine,
  type AdapterRecord,
} from '@/features/mirror/utils/webrtc-settings';

const adapter = (
  type: string,
  status: string,
  extra: Partial<AdapterRecord> = {},
): AdapterRecord => ({
  id: `${type}-${status}`,
  name: `${type}0`,
  type,
  ip: '',
  mac: '00:00:00:00:00:00',
  status,
  ...extra,
});

describe('the WebRTC panel rules', () => {
  it.each([
    [
      'a connected cable',
      [adapter('wifi', 'connected', { wifi_band: '5g' }), adapter('ethernet', 'connected')],
      'wired',
      false,
    ],
    [
      'connected 2.4 GHz Wi-Fi',
      [adapter('wifi', 'connected', { wifi_band: '2.4g' })],
      'wifi_24g',
      false,
    ],
    [
      'connected 5 GHz Wi-Fi',
      [adapter('wifi', 'connected', { wifi_band: '5g' })],
      'wifi_5g',
      false,
    ],
    ['Wi-Fi of unknown band', [adapter('wifi', 'connected')], 'wifi', false],
    [
      'an idle cable with an address',
      [adapter('ethernet', 'down', { mac: 'aa:bb:cc:dd:ee:ff' })],
      'wired',
      true,
    ],
    [
      'idle Wi-Fi with an address',
      [adapter('wifi', 'down', { mac: 'aa:bb:cc:dd:ee:01', wifi_band: '2.4g' })],
      'wifi_24g',
      true,
    ],
    [
      'only zero addresses',
      [adapter('ethernet', 'down'), adapter('wifi', 'down')],
      'unknown',
      false,
    ],
    ['nothing', [], 'unknown', false],
  ])('%s gives %s', (_, adapters, tier, fallback) => {
    const outcome = networkTierOf(adapters);
    expect(outcome).toMatchObject({ tier, fallback });
    expect(tierLogLine(outcome)).toMatch(
      new RegExp(
        `^\\[MirrorScreen\\] Network preset tier resolved: ${tier}.*${fallback ? ' \\(fallback\\)' : ''}$`,
      ),
    );
  });

  const base = initialWebRtcSettings(false);

  it.each([
    [
      'nothing stored: the tier movie preset',
      undefined,
      'wired',
      { mode: 'movie', resolution: '1920x1080', fps: 25, bitrate: 15000, fitMode: 'contain' },
    ],
    [
      'gameMode without mode',
      { gameMode: true, fitMode: 'fill' },
      'wifi_5g',
      { mode: 'game', resolution: '1280x720', fps: 60, bitrate: 5000, fitMode: 'contain' },
    ],
    [
      'neither mode nor gameMode',
      { resolution: '854x480' },
      'unknown',
      { mode: 'movie', resolution: '1280x720', fps: 25, bitrate: 5000 },
    ],
    [
      'custom keeps its values and fill',
      { mode: 'custom', resolution: '854x480', fps: 20, bitrate: 1000, fitMode: 'fill' },
      'wired',
      { resolution: '854x480', fps: 20, bitrate: 1000, fitMode: 'fill' },
    ],
    [
      'custom falls back per value',
      { mode: 'custom', fps: 60 },
      'wifi_24g',
      { resolution: '1280x720', fps: 60, bitrate: 2000, fitMode: 'contain' },
    ],
    [
      'custom 4K locks 30 fps',
      { mode: 'custom', resolution: '3840x2160', fps: 60, bitrate: 50000 },
      'wired',
      { fps: 30 },
    ],
    [
      'an unknown encoder',
      { mode: 'office', encoderPreference: 'vaapih264enc' },
      'wired',
      { encoderPreference: 'auto', resolution: '1920x1080', fps: 20, bitrate: 12000 },
    ],
    [
      'a known encoder',
      { encoderPreference: 'qsvh264enc' },
      'wired',
      { encoderPreference: 'qsvh264enc' },
    ],
  ])('loads %s', (_, stored, tier, expected) => {
    expect(loadWebRtcSettings(stored, tier as never, false, base)).toMatchObject(expected);
  });

  it.each([
    ['Windows: audioWindows first', false, { audioWindows: false, audio: true }, false],
    ['Windows: then audio', false, { audio: false }, false],
    ['Windows: on by default', false, {}, true],
    ['macOS: audioMac only', true, { audio: true, audioWindows: true }, false],
    ['macOS: audioMac on', true, { audioMac: true }, true],
  ])('audio on %s', (_, mac, stored, audio) => {
    expect(loadWebRtcSettings(stored, 'wired', mac, base).audio).toBe(audio);
  });

  it('keeps the other system’s audio switch when saving', () => {
    const settings = { ...base, audio: false, mode: 'game' as const };
    expect(storedWebRtcRecord(settings, { audioMac: true }, false)).toMatchObject({
      audio: false,
      audioWindows: false,
      audioMac: true,
      gameMode: true,
      mode: 'game',
    });
    expect(storedWebRtcRecord({ ...settings, audio: true }, {}, true)).toMatchObject({
      audioMac: true,
      audioWindows: true,
    });
  });

  it.each([
    [
      'not a Mac',
      { mac: false, runtimeDebug: true, forcedHighRisk: true, arch: 'x86_64', majorVersion: 10 },
      false,
    ],
    [
      'forced in debug mode',
      { mac: true, runtimeDebug: true, forcedHighRisk: true, arch: 'aarch64', majorVersion: 15 },
      true,
    ],
    [
      'forced without debug mode',
      { mac: true, runtimeDebug: false, forcedHighRisk: true, arch: 'aarch64', majorVersion: 15 },
      false,
    ],
    [
      'an Intel Mac on 14',
      { mac: true, runtimeDebug: false, forcedHighRisk: false, arch: 'x86_64', majorVersion: 14 },
      true,
    ],
    [
      'an Intel Mac of unknown version',
      { mac: true, runtimeDebug: false, forcedHighRisk: false, arch: 'Intel', majorVersion: null },
      true,
    ],
    [
      'an Intel Mac on 21',
      { mac: true, runtimeDebug: false, forcedHighRisk: false, arch: 'amd64', majorVersion: 21 },
      false,
    ],
    [
      'Apple silicon on 13',
      { mac: true, runtimeDebug: false, forcedHighRisk: false, arch: 'aarch64', majorVersion: 13 },
      true,
    ],
    [
      'Apple silicon on 14',
      { mac: true, runtimeDebug: false, forcedHighRisk: false, arch: 'aarch64', majorVersion: 14 },
      false,
    ],
    [
      'Apple silicon of unknown version',
      { mac: true, runtimeDebug: false, forcedHighRisk: false, arch: 'arm64', majorVersion: null },
      false,
    ],
  ])('AirPlay: %s', (_, options, expected) => {
    expect(recommendsAirPlay(options)).toBe(expected);
  });

  it.each([
    ['webview_webrtc', false, 112, true],
    ['webview_webrtc', false, 113, false],
    ['webview_webrtc', false, null, true],
    ['webview_webrtc', true, 100, false],
    ['native_webrtc', false, 100, false],
  ] as const)('upgrade tip for %s (mac %s, engine %s): %s', (variant, mac, chrome, shown) => {
    expect(showsUpgradeTip(variant, mac, chrome)).toBe(shown);
  });
});
