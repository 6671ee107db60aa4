// The network-based recommendation of a WebRTC or RTSP start: the preset of the mode for the
// network tier that `assess_cast_network` reports, announced to the user and written back into
// the state so the panels show what runs.

import { assessCastNetwork } from '@/features/mirror/api/assess-cast-network';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { computeRtspProfile } from '@/features/mirror/orchestration';
import { deviceAddress, isWebRtcProtocol, mirrorStore, patchMirror } from '@/features/mirror/store';
import type {
  LaunchSettings,
  MirrorSettings,
  ProtocolName,
} from '@/features/mirror/types/settings';
import { toast } from '@/lib/ui/notify';

type Preset = { resolution: string; fps: number; bitrateKbps: number };

const kPresets: Record<
  'game' | 'office' | 'movie',
  Record<'weak' | 'medium' | 'strong', Preset>
> = {
  game: {
    weak: { resolution: '1280x720', fps: 30, bitrateKbps: 3000 },
    medium: { resolution: '1280x720', fps: 60, bitrateKbps: 5000 },
    strong: { resolution: '1920x1080', fps: 60, bitrateKbps: 8000 },
  },
  office: {
    weak: { resolution: '1280x720', fps: 20, bitrateKbps: 2000 },
    medium: { resolution: '1920x1080', fps: 20, bitrateKbps: 5000 },
    strong: { resolution: '1920x1080', fps: 20, bitrateKbps: 6000 },
  },
  movie: {
    weak: { resolution: '1280x720', fps: 25, bitrateKbps: 2000 },
    medium: { resolution: '1920x1080', fps: 25, bitrateKbps: 5000 },
    strong: { resolution: '1920x1080', fps: 25, bitrateKbps: 6000 },
  },
};

export function networkPreset(mode: string, tier: string): Preset {
  const row = mode === 'game' || mode === 'office' ? kPresets[mode] : kPresets.movie;
  return tier === 'weak' ? row.weak : tier === 'medium' ? row.medium : row.strong;
}

const kTierWords: Record<string, string> = { strong: '强', weak: '弱' };

export async function recommendLaunchSettings(
  protocol: ProtocolName,
  settings: MirrorSettings,
): Promise<LaunchSettings> {
  const webrtc = isWebRtcProtocol(protocol);
  if (settings.mode === 'custom' || (webrtc && settings.mode !== 'office')) {
    return {
      ...settings,
      protocol,
      recommendationApplied: false,
      ...(webrtc ? { recommendationReason: 'WebRTC 已按面板所选参数启动' } : {}),
    };
  }
  const device = mirrorStore.get().connectedDevice;
  try {
    const answer = await assessCastNetwork(device === null ? null : deviceAddress(device));
    const tier = answer?.network_tier || 'medium';
    const preset = networkPreset(settings.mode, tier);
    const next = { ...settings, ...preset };
    return {
      ...next,
      rtspProfile: computeRtspProfile(next),
      protocol,
      recommendationApplied: true,
      recommendationReason: answer?.reason || '已根据当前网络状态应用推荐参数',
      networkTier: tier,
    };
  } catch (error) {
    mirrorLog(`[Network Assess Warning] ${String(error)}`);
    return {
      ...settings,
      protocol,
      recommendationApplied: false,
      recommendationReason: '网络检测失败，已使用当前设置',
    };
  }
}

// The announcement, then the launch settings written back into the state.
export function announceLaunchSettings(launch: LaunchSettings): void {
  const reason = launch.recommendationReason ?? '';
  if (launch.recommendationApplied && launch.mode !== 'custom') {
    const word = kTierWords[launch.networkTier ?? ''] ?? '中';
    const values = `${launch.resolution} / ${launch.fps}fps / ${launch.bitrateKbps}kbps`;
    mirrorLog(`[Network] ${reason} -> ${values}`);
    toast('info', `检测到当前网络为${word}档，已应用${launch.mode}模式推荐：${values}`);
  } else if (reason !== '') {
    mirrorLog(`[Network] ${reason}`);
  }
  const state = mirrorStore.get();
  const kept = launch.rtspProfile === 'motion' || launch.rtspProfile === 'compatible';
  patchMirror({
    launchSettings: launch,
    resolution: launch.resolution,
    fps: launch.fps,
    bitrate: `${launch.bitrateKbps}k`,
    audio: launch.audio,
    mode: launch.mode,
    fitMode: launch.fitMode,
    encoderPreference: launch.encoderPreference,
    rtspProfile: kept ? launch.rtspProfile : state.rtspProfile,
  });
}
