// The main window's mirroring state: one store for the life of the window. The orchestration
// changes it; the mirroring screens read it with useStore(mirrorStore).

import type { DeviceRecord } from '@/features/mirror/types/device';
import type {
  DirectNetworkWarningEvent,
  LaunchSettings,
  MirrorSettings,
  ProtocolName,
} from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { platformDefaultProtocol } from '@/lib/mirror-protocol';
import { createStore } from '@/lib/store';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

export type StartGatePhase = 'idle' | 'stopping' | 'cooldown' | 'source_invalid';

export type MirrorState = {
  isStreaming: boolean;
  activeProtocol: ProtocolName;
  preferredProtocol: ProtocolName;
  connectedDevice: DeviceRecord | null;
  sources: VideoSource[];
  selectedSourceId: string;
  resolution: string;
  fps: number;
  // "<kbps>k"
  bitrate: string;
  audio: boolean;
  fitMode: string;
  mode: string;
  encoderPreference: string;
  rtspProfile: string;
  captureMode: string;
  encoder: string;
  useNativeWebRTC: boolean;
  useNativeStream: boolean;
  panelSettings: MirrorSettings;
  launchSettings: LaunchSettings | null;
  signalingAddress: string;
  pontiroNetworkWarning: DirectNetworkWarningEvent | null;
  runtimeDebugEnabled: boolean;
  senderVerboseLogs: boolean;
  activeEncoder: string;
  startBudgetMs: number;
  guardMarginMs: number;
  logLines: string[];
  startGatePhase: StartGatePhase;
  cooldownDeadline: number;
  clock: number;
  webRtcSessionToken: number;
  webRtcSessionCounter: number;
  currentRoom: string;
  // The local RTSP address prepared at connect for the RTSP session.
  rtspUrl: string;
  appVersion: string;
  isConnectModalOpen: boolean;
  // Filled by the WebRTC and RTSP flows; idle values until they run here.
  peerConnectionState: string;
  // The in-page sender's measured frame rate; null shows the chosen one.
  currentFps: number | null;
  isNativeSmokeTesting: boolean;
  rtspRuntimeStats: unknown;
  rtspSenderState: unknown;
  rtspStartupStages: unknown[];
  legacyAndroidTvSupported: boolean;
};

export const kDefaultStartBudgetMs = 26000;
export const kDefaultGuardMarginMs = 3000;

export function initialMirrorState(isMac: boolean): MirrorState {
  const protocol = platformDefaultProtocol(isMac);
  return {
    isStreaming: false,
    activeProtocol: protocol,
    preferredProtocol: protocol,
    connectedDevice: null,
    sources: [],
    selectedSourceId: '',
    resolution: '1920x1080',
    fps: 25,
    bitrate: '15000k',
    audio: false,
    fitMode: 'contain',
    mode: 'movie',
    encoderPreference: 'auto',
    rtspProfile: 'compatible',
    captureMode: 'auto',
    encoder: 'x264enc',
    useNativeWebRTC: !isMac,
    useNativeStream: false,
    panelSettings: {
      resolution: '1920x1080',
      fps: 25,
      bitrateKbps: 15000,
      audio: true,
      mode: 'movie',
      fitMode: 'contain',
      encoderPreference: 'auto',
      rtspProfile: 'compatible',
    },
    launchSettings: null,
    signalingAddress: '',
    pontiroNetworkWarning: null,
    runtimeDebugEnabled: false,
    senderVerboseLogs: false,
    activeEncoder: '',
    startBudgetMs: kDefaultStartBudgetMs,
    guardMarginMs: kDefaultGuardMarginMs,
    logLines: [],
    startGatePhase: 'idle',
    cooldownDeadline: 0,
    clock: Date.now(),
    webRtcSessionToken: 0,
    webRtcSessionCounter: 0,
    currentRoom: '',
    rtspUrl: '',
    appVersion: '',
    isConnectModalOpen: false,
    peerConnectionState: 'new',
    currentFps: null,
    isNativeSmokeTesting: false,
    rtspRuntimeStats: null,
    rtspSenderState: null,
    rtspStartupStages: [],
    legacyAndroidTvSupported: !isMac,
  };
}

export const mirrorStore = createStore<MirrorState>(
  initialMirrorState(isMacUserAgent(userAgent())),
);

export function patchMirror(patch: Partial<MirrorState>): void {
  mirrorStore.set((state) => ({ ...state, ...patch }));
}

// Tests only: a fresh state for the given agent.
export function resetMirrorStoreForTests(isMac = false): void {
  mirrorStore.set(initialMirrorState(isMac));
}

// While idle the panel of the preferred protocol, while streaming the running one.
export function panelProtocol(state: MirrorState): ProtocolName {
  return state.isStreaming ? state.activeProtocol : state.preferredProtocol;
}

export const isWebRtcProtocol = (protocol: string): boolean =>
  protocol === 'native_webrtc' || protocol === 'webview_webrtc';

// The television's address: the part of the record's `ip` before the first ":".
export function deviceAddress(device: DeviceRecord | null): string {
  return (device?.ip ?? '').split(':')[0] ?? '';
}
