import { describe, expect, it } from 'vitest';

import { videoSource } from '@/features/mirror/testing/video-source';
import type { CastNetworkAssessment } from '@/features/mirror/types/probe';
import {
  applyRules,
  choosableSources,
  kInitialSettings,
  loadSettings,
  networkClass,
  presetFor,
  storedRecord,
  type DirectSettings,
  type NetworkClass,
} from '@/features/mirror/utils/direct-settings';

const wired = { adapter_type: 'ethernet' };
const wifi = (band?: string) => ({ adapter_type: 'wifi', wifi_band: band });

describe('network class', () => {
  // The weaker end wins; a television of unknown class counts as wired.
  const cases: [string, CastNetworkAssessment, NetworkClass][] = [
    ['wired computer, no television frequency', wired, 'wired'],
    ['wired computer, television on 2.4 GHz', { ...wired, tv_infra_freq: 2437 }, 'wifi_24g'],
    ['wired computer, television on 5 GHz', { ...wired, tv_infra_freq: 5180 }, 'wifi_5g'],
    ['wired computer, wired television (-1)', { ...wired, tv_infra_freq: -1 }, 'wired'],
    ['wired computer, wired television (0)', { ...wired, tv_infra_freq: 0 }, 'wired'],
    ['wired computer, 3000 MHz is no band', { ...wired, tv_infra_freq: 3000 }, 'wired'],
    ['2.4 GHz edges: 2400', { ...wired, tv_infra_freq: 2400 }, 'wifi_24g'],
    ['2.4 GHz edges: 2500', { ...wired, tv_infra_freq: 2500 }, 'wifi_24g'],
    ['5 GHz edge: 4900', { ...wired, tv_infra_freq: 4900 }, 'wifi_5g'],
    ['Wi-Fi with unknown band, no frequency', wifi(), 'wifi'],
    ['Wi-Fi 5 GHz, television on 2.4 GHz', { ...wifi('5g'), tv_infra_freq: 2412 }, 'wifi_24g'],
    ['Wi-Fi 2.4 GHz, wired television', { ...wifi('2.4g'), tv_infra_freq: -1 }, 'wifi_24g'],
    ['Wi-Fi unknown band, television on 5 GHz', { ...wifi(), tv_infra_freq: 5745 }, 'wifi'],
    ['Wi-Fi 5 GHz, wired television', { ...wifi('5g'), tv_infra_freq: 0 }, 'wifi_5g'],
    ['other adapter kind', { adapter_type: 'cellular', tv_infra_freq: -1 }, 'unknown'],
    ['no adapter type', {}, 'unknown'],
  ];
  it.each(cases)('%s', (_name, assessment, expected) => {
    expect(networkClass(assessment)).toBe(expected);
  });
});

describe('presets', () => {
  it('gives each class its values, "wifi" and "unknown" alike', () => {
    expect(presetFor('wifi_24g', 'movie')).toEqual({
      resolution: '1280x720',
      fps: 25,
      bitrate: 2000,
    });
    expect(presetFor('wired', 'game')).toEqual({
      resolution: '1920x1080',
      fps: 60,
      bitrate: 12000,
    });
    expect(presetFor('wifi_5g', 'office')).toEqual({
      resolution: '1920x1080',
      fps: 20,
      bitrate: 5000,
    });
    for (const mode of ['game', 'office', 'movie'] as const) {
      expect(presetFor('wifi', mode)).toEqual(presetFor('unknown', mode));
    }
    expect(presetFor('unknown', 'game')).toEqual({
      resolution: '1280x720',
      fps: 60,
      bitrate: 8000,
    });
  });
});

describe('stored record', () => {
  it('reads a record without a mode by the preset its values match', () => {
    const loaded = loadSettings({ resolution: '1920x1080', fps: 60, bitrate: 12000 }, 'wired');
    expect(loaded.mode).toBe('game');
    // The same values match no preset on 2.4 GHz.
    expect(
      loadSettings({ resolution: '1920x1080', fps: 60, bitrate: 12000 }, 'wifi_24g').mode,
    ).toBe('custom');
  });

  it('applies the stored mode’s preset of the current class and keeps custom values', () => {
    expect(loadSettings({ mode: 'movie', resolution: '854x480', fps: 20 }, 'wired')).toMatchObject({
      mode: 'movie',
      resolution: '1920x1080',
      fps: 25,
      bitrate: 15000,
    });
    expect(
      loadSettings({ mode: 'custom', resolution: '854x480', fps: 20, bitrate: 1000 }, 'wired'),
    ).toMatchObject({ resolution: '854x480', fps: 20, bitrate: 1000 });
  });

  it('fills defaults and normalises the enumerations', () => {
    // No record (a fresh installation): "movie" with the class's preset, whatever the defaults
    // match; a record without a mode is named by the preset its values match, else custom.
    expect(loadSettings(undefined, 'unknown')).toEqual({
      ...kInitialSettings,
      ...presetFor('unknown', 'movie'),
    });
    expect(loadSettings(undefined, 'wired')).toMatchObject({ mode: 'movie', bitrate: 15000 });
    expect(loadSettings(undefined, 'wifi_5g')).toEqual(kInitialSettings);
    expect(loadSettings({}, 'unknown')).toEqual({ ...kInitialSettings, mode: 'custom' });
    const odd = loadSettings(
      { fitMode: 'stretch', captureMode: 'gdi', encoder: 'mfh264enc', audio: false, mode: 'x' },
      'wired',
    );
    expect(odd).toMatchObject({
      fitMode: 'contain',
      captureMode: 'auto',
      encoder: 'x264enc',
      audio: false,
    });
    const hardware = loadSettings(
      { fitMode: 'fill', captureMode: 'd3d11', encoder: 'mfh264enc', mode: 'office' },
      'wired',
    );
    expect(hardware).toMatchObject({ fitMode: 'fill', captureMode: 'd3d11', encoder: 'mfh264enc' });
  });
});

describe('rules between settings', () => {
  const custom: DirectSettings = { ...kInitialSettings, mode: 'custom' };

  it('runs 4K at 30 fps and "auto" capture on x264', () => {
    expect(applyRules({ ...custom, resolution: '3840x2160', fps: 60 }).fps).toBe(30);
    expect(applyRules({ ...custom, captureMode: 'auto', encoder: 'mfh264enc' }).encoder).toBe(
      'x264enc',
    );
    expect(applyRules({ ...custom, captureMode: 'd3d11', encoder: 'mfh264enc' }).encoder).toBe(
      'mfh264enc',
    );
  });

  const profiles: [string, Partial<DirectSettings>, string][] = [
    ['game', { mode: 'game', fps: 20, resolution: '1920x1080', bitrate: 20000 }, 'motion'],
    ['50 fps', { mode: 'custom', fps: 50, resolution: '1920x1080', bitrate: 20000 }, 'motion'],
    ['720p at 8000', { mode: 'movie', fps: 25, resolution: '1280x720', bitrate: 8000 }, 'motion'],
    [
      '720p at 8001',
      { mode: 'movie', fps: 25, resolution: '1280x720', bitrate: 8001 },
      'compatible',
    ],
    [
      '1080p office',
      { mode: 'office', fps: 20, resolution: '1920x1080', bitrate: 5000 },
      'compatible',
    ],
  ];
  it.each(profiles)('profile of %s', (_name, values, expected) => {
    expect(storedRecord({ ...custom, ...values }).profile).toBe(expected);
  });

  it('offers windows only to D3D11 capture', () => {
    const sources = [
      ['monitor-0', 'monitor'],
      ['window-7', 'window'],
      ['x', 'App Window'],
      ['WINDOW-9', 'other'],
    ].map(([id, type]) => videoSource(id!, { type: type! }));
    expect(choosableSources(sources, 'auto').map((source) => source.id)).toEqual(['monitor-0']);
    expect(choosableSources(sources, 'd3d11')).toHaveLength(4);
  });
});
