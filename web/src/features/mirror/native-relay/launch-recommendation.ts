// The launch recommendation asked for right before each native start: the capture strategy
// that works on this computer, carried into the start request. A failure keeps the settings.

import { resolveNativeWebrtcLaunchRecommendation } from '@/features/mirror/api/resolve-native-webrtc-launch-recommendation';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { resolutionSize } from '@/features/mirror/orchestration';
import { mirrorStore } from '@/features/mirror/store';
import type { NativeWebRTCConfig } from '@/features/mirror/types/native-webrtc';
import type { MirrorSettings } from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { contentHintOf } from '@/features/mirror/webrtc/session';
import { toast } from '@/lib/ui/notify';

export type NativeLaunchSettings = MirrorSettings & {
  nativeWebRtcStrategyId?: string | null;
  nativeWebRtcCaptureBackend?: string | null;
  nativeWebRtcCaptureApi?: string | null;
  nativeWebRtcPreferredEncoder?: string | null;
  nativeWebRtcAudioEnabled?: boolean;
  nativeWebRtcRecommendationReason?: string;
  nativeWebRtcRecommendationCached?: boolean;
};

// The request both the recommendation and the start send; the start adds the strategy's parts.
export function nativeConfigOf(
  settings: NativeLaunchSettings,
  devicePart: string,
  source: VideoSource | null,
  preferredEncoder: string,
): NativeWebRTCConfig {
  const [width, height] = resolutionSize(settings.resolution);
  const selected = mirrorStore.get().selectedSourceId;
  return {
    device_id: devicePart,
    source_id: source?.id ?? (selected === '' ? null : selected),
    source_width: source?.width ?? null,
    source_height: source?.height ?? null,
    width,
    height,
    framerate: settings.fps,
    bitrate_kbps: settings.bitrateKbps,
    audio_enabled: settings.audio,
    monitor_index: source?.monitor_index ?? 0,
    monitor_handle: source?.monitor_handle ?? null,
    fit_mode: settings.fitMode,
    mode: settings.mode,
    preferred_encoder: preferredEncoder,
    content_hint: contentHintOf(settings.mode),
  };
}

export async function applyLaunchRecommendation(
  settings: NativeLaunchSettings,
  devicePart: string,
  source: VideoSource | null,
): Promise<NativeLaunchSettings> {
  toast('info', '正在准备投屏环境...');
  try {
    const answer = await resolveNativeWebrtcLaunchRecommendation(
      nativeConfigOf(settings, devicePart, source, settings.encoderPreference),
    );
    const override = answer.audio_enabled_override;
    const hasOverride = typeof override === 'boolean';
    const backend = answer.capture_backend ?? null;
    const api = answer.capture_api ?? null;
    const encoder = answer.preferred_encoder_override ?? null;
    mirrorLog(
      `[Native WebRTC][兼容性] 已选择 ${answer.strategy_id} 路径${answer.is_cached ? '（缓存）' : ''}，` +
        `抓屏后端=${backend ?? 'd3d11'}${api ? `，captureApi=${api}` : ''}` +
        `${encoder ? `，编码器=${encoder}` : ''}${override === false ? '，音频=关闭' : ''}：${answer.reason}`,
    );
    return {
      ...settings,
      audio: hasOverride ? override : settings.audio,
      nativeWebRtcStrategyId: answer.strategy_id,
      nativeWebRtcCaptureBackend: backend,
      nativeWebRtcCaptureApi: api,
      nativeWebRtcPreferredEncoder: encoder,
      nativeWebRtcAudioEnabled: hasOverride ? override : settings.audio,
      nativeWebRtcRecommendationReason: answer.reason,
      nativeWebRtcRecommendationCached: answer.is_cached,
    };
  } catch (error) {
    mirrorLog(`[Native WebRTC][兼容性] 兼容性检测失败，沿用当前设置: ${String(error)}`);
    return settings;
  }
}
