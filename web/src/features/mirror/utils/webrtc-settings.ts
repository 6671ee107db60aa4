// The WebRTC panels' settings: presets by the computer's network tier, the stored record per
// variant, the AirPlay recommendation and the web-view upgrade tip, as pure rules.

import type { FitMode, MirrorMode } from '@/features/mirror/types/settings';
import { presetFor, type NetworkClass } from '@/features/mirror/utils/direct-settings';
import { choice, kBitrateChoices, type Choice } from '@/features/mirror/utils/direct-texts';
import type { NetworkAdapterInfo } from '@/lib/network-identity';

export type WebRtcVariant = 'native_webrtc' | 'webview_webrtc';
export type NetworkTier = NetworkClass;

export type WebRtcSettings = {
  resolution: string;
  fps: number;
  bitrate: number;
  audio: boolean;
  fitMode: FitMode;
  mode: MirrorMode;
  encoderPreference: string;
};

export type StoredWebRtcSettings = {
  resolution?: unknown;
  fps?: unknown;
  bitrate?: unknown;
  audio?: unknown;
  audioMac?: unknown;
  audioWindows?: unknown;
  gameMode?: unknown;
  mode?: unknown;
  fitMode?: unknown;
  encoderPreference?: unknown;
};

export const k4k = '3840x2160';

export const kStoreKeys: Record<WebRtcVariant, string[]> = {
  webview_webrtc: ['mirror_webview_webrtc_settings'],
  native_webrtc: ['mirror_native_webrtc_settings', 'mirror_webrtc_settings'],
};

export const initialWebRtcSettings = (mac: boolean): WebRtcSettings => ({
  resolution: '1920x1080',
  fps: 25,
  bitrate: 10000,
  audio: !mac,
  fitMode: 'contain',
  mode: 'movie',
  encoderPreference: 'auto',
});

// The same presets as the direct panel's, by the same network classes.
export function webRtcPreset(tier: NetworkTier, mode: Exclude<MirrorMode, 'custom'>) {
  return presetFor(tier, mode);
}

const bandTier = (band: unknown): NetworkTier =>
  band === '2.4g' ? 'wifi_24g' : band === '5g' ? 'wifi_5g' : 'wifi';

const usableMac = (mac: unknown) =>
  typeof mac === 'string' && mac !== '' && mac !== '00:00:00:00:00:00';

export type AdapterRecord = NetworkAdapterInfo & { wifi_band?: string | null };

export type TierOutcome = { tier: NetworkTier; adapter?: string; fallback: boolean };

export function networkTierOf(adapters: AdapterRecord[]): TierOutcome {
  const connected = adapters.filter((adapter) => adapter.status === 'connected');
  const wired = connected.find((adapter) => adapter.type === 'ethernet');
  if (wired !== undefined) {
    return { tier: 'wired', adapter: wired.name, fallback: false };
  }
  const wifi = connected.find((adapter) => adapter.type === 'wifi');
  if (wifi !== undefined) {
    return { tier: bandTier(wifi.wifi_band), adapter: wifi.name, fallback: false };
  }
  const knownWired = adapters.find((a) => a.type === 'ethernet' && usableMac(a.mac));
  if (knownWired !== undefined) {
    return { tier: 'wired', adapter: knownWired.name, fallback: true };
  }
  const knownWifi = adapters.find((a) => a.type === 'wifi' && usableMac(a.mac));
  if (knownWifi !== undefined) {
    return { tier: bandTier(knownWifi.wifi_band), adapter: knownWifi.name, fallback: true };
  }
  return { tier: 'unknown', fallback: false };
}

export function tierLogLine(outcome: TierOutcome): string {
  const adapter = outcome.adapter === undefined ? '' : ` ${outcome.adapter}`;
  return `[MirrorScreen] Network preset tier resolved: ${outcome.tier}${adapter}${outcome.fallback ? ' (fallback)' : ''}`;
}

const kModes: MirrorMode[] = ['movie', 'game', 'office', 'custom'];
export const kEncoderValues = [
  'auto',
  'nvh264enc',
  'qsvh264enc',
  'amfh264enc',
  'mfh264enc',
  'mediafoundationh264enc',
  'x264enc',
];

// A preset mode takes its tier's values and "contain"; "custom" keeps its own.
export function applyMode(settings: WebRtcSettings, tier: NetworkTier): WebRtcSettings {
  if (settings.mode === 'custom') {
    return settings;
  }
  return { ...settings, ...webRtcPreset(tier, settings.mode), fitMode: 'contain' };
}

// 4K locks the frame rate at 30.
export function applyFpsRule(settings: WebRtcSettings): WebRtcSettings {
  return settings.resolution === k4k ? { ...settings, fps: 30 } : settings;
}

export function loadWebRtcSettings(
  stored: StoredWebRtcSettings | undefined,
  tier: NetworkTier,
  mac: boolean,
  current: WebRtcSettings,
): WebRtcSettings {
  if (stored === undefined || stored === null) {
    return applyMode({ ...current, mode: current.mode }, tier);
  }
  const audio = mac
    ? stored.audioMac === true
    : typeof stored.audioWindows === 'boolean'
      ? stored.audioWindows
      : typeof stored.audio === 'boolean'
        ? stored.audio
        : true;
  const mode: MirrorMode = kModes.includes(stored.mode as MirrorMode)
    ? (stored.mode as MirrorMode)
    : stored.gameMode === true
      ? 'game'
      : 'movie';
  const encoderPreference =
    typeof stored.encoderPreference === 'string' &&
    kEncoderValues.includes(stored.encoderPreference)
      ? stored.encoderPreference
      : 'auto';
  if (mode !== 'custom') {
    return applyMode({ ...current, audio, mode, encoderPreference }, tier);
  }
  const movie = webRtcPreset(tier, 'movie');
  const fitMode: FitMode =
    stored.fitMode === 'cover' || stored.fitMode === 'fill' ? stored.fitMode : 'contain';
  return applyFpsRule({
    resolution: typeof stored.resolution === 'string' ? stored.resolution : movie.resolution,
    fps: typeof stored.fps === 'number' ? stored.fps : movie.fps,
    bitrate: typeof stored.bitrate === 'number' ? stored.bitrate : movie.bitrate,
    audio,
    fitMode,
    mode,
    encoderPreference,
  });
}

export function storedWebRtcRecord(
  settings: WebRtcSettings,
  stored: StoredWebRtcSettings | undefined,
  mac: boolean,
) {
  return {
    resolution: settings.resolution,
    fps: settings.fps,
    bitrate: settings.bitrate,
    audio: settings.audio,
    audioMac: mac ? settings.audio : stored?.audioMac === true,
    audioWindows: mac
      ? typeof stored?.audioWindows === 'boolean'
        ? stored.audioWindows
        : true
      : settings.audio,
    gameMode: settings.mode === 'game',
    mode: settings.mode,
    fitMode: settings.fitMode,
    encoderPreference: settings.encoderPreference,
  };
}

// The macOS AirPlay recommendation instead of WebRTC.
export function recommendsAirPlay(options: {
  mac: boolean;
  runtimeDebug: boolean;
  forcedHighRisk: boolean;
  arch: string;
  majorVersion: number | null;
}): boolean {
  if (!options.mac) {
    return false;
  }
  if (options.runtimeDebug && options.forcedHighRisk) {
    return true;
  }
  const intel = /x86|intel|amd64/i.test(options.arch);
  if (intel && (options.majorVersion === null || options.majorVersion <= 20)) {
    return true;
  }
  return options.majorVersion !== null && options.majorVersion <= 13;
}

export const kUpgradeVersion = 112;

// The web-view upgrade tip: the webview variant outside macOS on an old or unknown engine.
export function showsUpgradeTip(variant: WebRtcVariant, mac: boolean, chrome: number | null) {
  return variant === 'webview_webrtc' && !mac && (chrome === null || chrome <= kUpgradeVersion);
}

// The direct panel's bitrates, three of them described for WebRTC's uses.
const kWebRtcBitrateNotes: Record<number, string> = {
  15000: '4K 入门 / 1080P 高质量',
  12000: '1080P 增强 / 办公推荐',
  8000: '1080P 标准 / 低带宽兜底',
};

export const kWebRtcBitrateChoices: Choice<number>[] = kBitrateChoices.map((entry) => ({
  ...entry,
  description: kWebRtcBitrateNotes[entry.value] ?? entry.description,
}));

export const kWebRtcEncoderChoices: Choice<string>[] = [
  choice('auto', '自动（推荐）', '按当前电脑环境自动选择合适编码器'),
  choice('nvh264enc', 'NVIDIA 硬编', '适合 NVIDIA 显卡设备，性能优先'),
  choice('qsvh264enc', 'Intel 硬编', '占用更低，适合 Intel 核显设备'),
  choice('amfh264enc', 'AMD 硬编', '适合 AMD 显卡设备，硬件加速编码'),
  choice('mfh264enc', 'Media Foundation', 'Windows 系统编码器，兼容性更稳'),
  choice('mediafoundationh264enc', 'Media Foundation 兼容', '另一套系统编码器实现，可作兼容兜底'),
  choice('x264enc', '软件兼容模式', 'Windows Native 同时使用 GDI + x264，完整绕开 D3D11/MF'),
];

export function activeEncoderText(name: string): string {
  if (name === 'x264enc') {
    return '软件编码 (x264enc)';
  }
  const known = kWebRtcEncoderChoices.find((entry) => entry.value === name && name !== 'auto');
  return known === undefined ? name : `${known.label} (${name})`;
}

export const kResolutionShort: Record<string, string> = {
  '3840x2160': '4K',
  '1920x1080': '1080P',
  '1280x720': '720P',
  '854x480': '480P',
};

export function webRtcTips(options: { mac: boolean; legacyAndroidTvSupported: boolean }): string[] {
  return [
    '• 在下拉框中选择您想要分享的内容（整个屏幕或单个应用窗口）',
    '• 支持选择应用窗口进行投屏，保护隐私且不干扰其他操作',
    '• 投屏过程中可以随时停止投屏并重新选择共享内容',
    '• 建议在稳定的有线或5G Wi-Fi环境下使用以获得最佳体验',
    '• 如遇投屏异常，可在设置里切换镜像协议后重试',
    `• ${options.legacyAndroidTvSupported ? '安卓5.0以下设备，请到设置>镜像协议里切换为原生直投' : '暂不支持安卓5.0以下设备'}`,
    ...(options.mac ? [] : ['• 如果一直连接不成功，可尝试关闭防火墙后重试']),
  ];
}
