// The direct panel's settings: the network class from the exit adapter and the television's
// Wi-Fi band, the presets of each class, the stored record and the rules between the values.

import { computeRtspProfile, isWindowSource } from '@/features/mirror/orchestration';
import type { CastNetworkAssessment } from '@/features/mirror/types/probe';
import type {
  CaptureMode,
  DirectEncoder,
  FitMode,
  MirrorMode,
  RtspProfile,
} from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';

export type NetworkClass = 'wired' | 'wifi_5g' | 'wifi' | 'wifi_24g' | 'unknown';
export type DirectMode = MirrorMode;
export type PresetMode = Exclude<DirectMode, 'custom'>;

export type DirectSettings = {
  resolution: string;
  fps: number;
  bitrate: number;
  audio: boolean;
  fitMode: FitMode;
  mode: DirectMode;
  captureMode: CaptureMode;
  encoder: DirectEncoder;
};

// What "mirror_rtsp_settings" holds; the RTSP panel shares the record.
export type StoredDirectSettings = DirectSettings & { profile: RtspProfile };

export type Preset = { resolution: string; fps: number; bitrate: number };

export const kSettingsKey = 'mirror_rtsp_settings';
export const k4k = '3840x2160';

export const kInitialSettings: DirectSettings = {
  resolution: '1920x1080',
  fps: 25,
  bitrate: 5000,
  audio: true,
  fitMode: 'contain',
  mode: 'movie',
  captureMode: 'auto',
  encoder: 'x264enc',
};

const preset = (resolution: string, fps: number, bitrate: number): Preset => ({
  resolution,
  fps,
  bitrate,
});

const kWifiPresets: Record<PresetMode, Preset> = {
  game: preset('1280x720', 60, 8000),
  office: preset('1920x1080', 20, 6000),
  movie: preset('1280x720', 25, 5000),
};

export const kPresets: Record<NetworkClass, Record<PresetMode, Preset>> = {
  wired: {
    game: preset('1920x1080', 60, 12000),
    office: preset('1920x1080', 20, 12000),
    movie: preset('1920x1080', 25, 15000),
  },
  wifi_24g: {
    game: preset('1280x720', 30, 3000),
    office: preset('1280x720', 20, 2000),
    movie: preset('1280x720', 25, 2000),
  },
  wifi_5g: {
    game: preset('1280x720', 60, 5000),
    office: preset('1920x1080', 20, 5000),
    movie: preset('1920x1080', 25, 5000),
  },
  wifi: kWifiPresets,
  unknown: kWifiPresets,
};

const kScores: Record<NetworkClass, number> = {
  wired: 3,
  wifi_5g: 2,
  wifi: 1.5,
  wifi_24g: 1,
  unknown: 0,
};

export function computerClass(assessment: CastNetworkAssessment): NetworkClass {
  switch (assessment.adapter_type) {
    case 'ethernet':
      return 'wired';
    case 'wifi':
      if (assessment.wifi_band === '2.4g') {
        return 'wifi_24g';
      }
      return assessment.wifi_band === '5g' ? 'wifi_5g' : 'wifi';
    default:
      return 'unknown';
  }
}

export function televisionClass(frequency: number | null | undefined): NetworkClass {
  if (typeof frequency !== 'number') {
    return 'unknown';
  }
  if (frequency === -1 || frequency === 0) {
    return 'wired';
  }
  if (frequency >= 2400 && frequency <= 2500) {
    return 'wifi_24g';
  }
  return frequency >= 4900 ? 'wifi_5g' : 'unknown';
}

// The weaker end decides; a television of unknown class does not pull the computer's down.
export function networkClass(assessment: CastNetworkAssessment): NetworkClass {
  const computer = computerClass(assessment);
  const television = televisionClass(assessment.tv_infra_freq);
  const computerScore = kScores[computer];
  const televisionScore = television === 'unknown' ? 3 : kScores[television];
  const weaker = computerScore <= televisionScore ? computer : television;
  return kScores[weaker] === 0 ? 'unknown' : weaker;
}

export function presetFor(networkClassName: NetworkClass, mode: PresetMode): Preset {
  return kPresets[networkClassName][mode];
}

export function storedRecord(settings: DirectSettings): StoredDirectSettings {
  return {
    ...settings,
    profile: computeRtspProfile({ ...settings, bitrateKbps: settings.bitrate }),
  };
}

const isMode = (value: unknown): value is DirectMode =>
  value === 'game' || value === 'office' || value === 'movie' || value === 'custom';

const kPresetModes: PresetMode[] = ['game', 'office', 'movie'];

// The panel's own settings in a class: "movie" with its preset.
export function movieSettings(networkClassName: NetworkClass): DirectSettings {
  return applyRules({
    ...kInitialSettings,
    mode: 'movie',
    ...presetFor(networkClassName, 'movie'),
  });
}

// A stored record without a known mode takes the preset its values match in this class. No
// record at all (a fresh installation) holds no choice to infer: the panel keeps "movie".
export function loadSettings(
  stored: Record<string, unknown> | undefined,
  networkClassName: NetworkClass,
): DirectSettings {
  if (stored === undefined) {
    return movieSettings(networkClassName);
  }
  const record = stored;
  const resolution = typeof record.resolution === 'string' ? record.resolution : '1920x1080';
  const fps = typeof record.fps === 'number' ? record.fps : 25;
  const bitrate = typeof record.bitrate === 'number' ? record.bitrate : 5000;
  const fitMode: FitMode =
    record.fitMode === 'cover' || record.fitMode === 'fill' ? record.fitMode : 'contain';
  const captureMode: CaptureMode = record.captureMode === 'd3d11' ? 'd3d11' : 'auto';
  const encoder: DirectEncoder =
    captureMode === 'auto' || record.encoder === 'x264enc' ? 'x264enc' : 'mfh264enc';
  let mode: DirectMode;
  if (isMode(record.mode)) {
    mode = record.mode;
  } else {
    const table = kPresets[networkClassName];
    mode =
      kPresetModes.find((name) => {
        const values = table[name];
        return values.resolution === resolution && values.fps === fps && values.bitrate === bitrate;
      }) ?? 'custom';
  }
  const loaded: DirectSettings = {
    resolution,
    fps,
    bitrate,
    audio: typeof record.audio === 'boolean' ? record.audio : true,
    fitMode,
    mode,
    captureMode,
    encoder,
  };
  return applyRules(
    mode === 'custom' ? loaded : { ...loaded, ...presetFor(networkClassName, mode) },
  );
}

// The rules between values: "auto" capture keeps the software encoder, 4K runs at 30 fps.
export function applyRules(settings: DirectSettings): DirectSettings {
  const next = { ...settings };
  if (next.captureMode === 'auto') {
    next.encoder = 'x264enc';
  }
  if (next.resolution === k4k) {
    next.fps = 30;
  }
  return next;
}

// The sources the capture mode can take: every source with "d3d11", screens otherwise.
export function choosableSources(sources: VideoSource[], captureMode: CaptureMode): VideoSource[] {
  return captureMode === 'd3d11' ? sources : sources.filter((source) => !isWindowSource(source));
}

export const isLow4k = (settings: Pick<DirectSettings, 'resolution' | 'bitrate'>) =>
  settings.resolution === k4k && settings.bitrate < 15000;
