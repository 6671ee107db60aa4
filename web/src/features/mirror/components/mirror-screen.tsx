// The mirror view: the fixed header and the one panel the protocol picks (the running
// session's protocol while streaming, the preferred one otherwise); every panel event goes up
// unchanged.

import { MirrorDirectPanel } from '@/features/mirror/components/mirror-direct-panel';
import { MirrorRtspPanel } from '@/features/mirror/components/mirror-rtsp-panel';
import {
  MirrorWebRtcPanel,
  MirrorWebViewWebRtcPanel,
} from '@/features/mirror/components/mirror-webrtc-panel';
import type { RtspRuntimeStats, RtspSenderState } from '@/features/mirror/rtsp/records';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type {
  DirectNetworkWarningEvent,
  FitMode,
  StartDirectPayload,
} from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';

export type MirrorPanelKind = 'native_webrtc' | 'webview_webrtc' | 'rtsp' | 'direct';

export type MirrorScreenEvents = {
  onStartNativeWebRtc: (settings: unknown) => void;
  onStartWebViewWebRtc: (settings: unknown) => void;
  onUpdateFitMode: (fitMode: FitMode) => void;
  onStartRtsp: (settings: unknown) => void;
  onStartDirect: (request: StartDirectPayload) => void;
  onSmokeTestNativeRtsp: (settings: unknown) => void;
  onStop: () => void;
  onRelaunch: () => void;
  onOpenConnectModal: () => void;
  onUpdateSelectedSourceId: (id: string) => void;
  onRefreshSources: () => void;
};

export type MirrorScreenProps = MirrorScreenEvents & {
  isStreaming: boolean;
  connectedDevice: DeviceRecord | null;
  signalingAddress: string;
  peerConnectionState: string;
  currentFps: number | null;
  preferredProtocol: string;
  activeProtocol: string;
  isNativeSmokeTesting: boolean;
  rtspRuntimeStats: unknown;
  rtspSenderState: unknown;
  rtspStartupStages: unknown;
  pontiroNetworkWarning: DirectNetworkWarningEvent | null;
  sources: VideoSource[];
  selectedSourceId: string;
  isWebRtcStartBlocked: boolean;
  webRtcStartBlockMessage: string;
  activeEncoder: string;
  runtimeDebugEnabled: boolean;
  legacyAndroidTvSupported: boolean;
};

export function panelFor(protocol: string): MirrorPanelKind {
  return protocol === 'native_webrtc' || protocol === 'webview_webrtc' || protocol === 'rtsp'
    ? protocol
    : 'direct';
}

export function MirrorScreen(props: MirrorScreenProps) {
  const panel = panelFor(props.isStreaming ? props.activeProtocol : props.preferredProtocol);
  const webRtcProps = {
    isStreaming: props.isStreaming,
    connectedDevice: props.connectedDevice,
    signalingAddress: props.signalingAddress,
    peerConnectionState: props.peerConnectionState,
    sources: props.sources,
    selectedSourceId: props.selectedSourceId,
    isStartBlocked: props.isWebRtcStartBlocked,
    startBlockedReason: props.webRtcStartBlockMessage,
    activeEncoder: props.activeEncoder,
    runtimeDebugEnabled: props.runtimeDebugEnabled,
    legacyAndroidTvSupported: props.legacyAndroidTvSupported,
    onUpdateFitMode: props.onUpdateFitMode,
    onStop: props.onStop,
    onRelaunch: props.onRelaunch,
    onOpenConnectModal: props.onOpenConnectModal,
    onUpdateSelectedSourceId: props.onUpdateSelectedSourceId,
    onRefreshSources: props.onRefreshSources,
  };
  return (
    <div className="mirror-screen" data-panel={panel}>
      <header className="mirror-header">
        <h1>镜像投屏</h1>
        <p>将您的屏幕或窗口实时投放到大屏设备</p>
      </header>
      {panel === 'direct' ? (
        <MirrorDirectPanel
          isStreaming={props.isStreaming}
          connectedDevice={props.connectedDevice}
          currentFps={props.currentFps}
          pontiroNetworkWarning={props.pontiroNetworkWarning}
          sources={props.sources}
          selectedSourceId={props.selectedSourceId}
          onStartDirect={props.onStartDirect}
          onUpdateFitMode={props.onUpdateFitMode}
          onStop={props.onStop}
          onRelaunch={props.onRelaunch}
          onOpenConnectModal={props.onOpenConnectModal}
          onUpdateSelectedSourceId={props.onUpdateSelectedSourceId}
          onRefreshSources={props.onRefreshSources}
        />
      ) : panel === 'webview_webrtc' ? (
        <MirrorWebViewWebRtcPanel
          {...webRtcProps}
          onStartWebViewWebRtc={props.onStartWebViewWebRtc}
        />
      ) : panel === 'native_webrtc' ? (
        <MirrorWebRtcPanel {...webRtcProps} onStartWebRtc={props.onStartNativeWebRtc} />
      ) : (
        <MirrorRtspPanel
          isStreaming={props.isStreaming}
          connectedDevice={props.connectedDevice}
          currentFps={props.currentFps}
          isNativeSmokeTesting={props.isNativeSmokeTesting}
          rtspRuntimeStats={props.rtspRuntimeStats as RtspRuntimeStats | null}
          rtspSenderState={props.rtspSenderState as RtspSenderState | null}
          rtspStartupStages={props.rtspStartupStages}
          sources={props.sources}
          selectedSourceId={props.selectedSourceId}
          onStartRtsp={props.onStartRtsp}
          onSmokeTestNativeRtsp={props.onSmokeTestNativeRtsp}
          onStop={props.onStop}
          onRelaunch={props.onRelaunch}
          onOpenConnectModal={props.onOpenConnectModal}
          onUpdateSelectedSourceId={props.onUpdateSelectedSourceId}
          onRefreshSources={props.onRefreshSources}
        />
      )}
    </div>
  );
}
