// The mirror view as the main window shows it: the screen and the device dialog on the
// mirroring store, their events handed to the orchestration.

import '@/features/mirror/components/mirror-screens.css';

import { DeviceConnectModal } from '@/features/mirror/components/device-connect-modal';
import { MirrorScreen } from '@/features/mirror/components/mirror-screen';
import {
  closeConnectModal,
  handleSmokeTestNativeRtsp,
  handleStartDirect,
  handleStartNativeWebRtc,
  handleStartRtsp,
  handleStartWebviewWebRtc,
  handleUpdateFitMode,
  openConnectModal,
  relaunch,
  selectSource,
  stopStream,
} from '@/features/mirror/orchestration';
import { refreshSources } from '@/features/mirror/refresh-sources';
import { mirrorStore } from '@/features/mirror/store';
import { connectDevice } from '@/features/mirror/tracker';
import type { MirrorSettings, WebRtcPanelSettings } from '@/features/mirror/types/settings';
import { gateText, isGateClosed } from '@/features/mirror/webrtc/gate';
import { useStore } from '@/lib/store';

export function MirrorView() {
  const state = useStore(mirrorStore);
  return (
    <>
      <MirrorScreen
        isStreaming={state.isStreaming}
        connectedDevice={state.connectedDevice}
        signalingAddress={state.signalingAddress}
        peerConnectionState={state.peerConnectionState}
        currentFps={state.currentFps ?? state.fps}
        preferredProtocol={state.preferredProtocol}
        activeProtocol={state.activeProtocol}
        isNativeSmokeTesting={state.isNativeSmokeTesting}
        rtspRuntimeStats={state.rtspRuntimeStats}
        rtspSenderState={state.rtspSenderState}
        rtspStartupStages={state.rtspStartupStages}
        pontiroNetworkWarning={state.pontiroNetworkWarning}
        sources={state.sources}
        selectedSourceId={state.selectedSourceId}
        isWebRtcStartBlocked={isGateClosed(state)}
        webRtcStartBlockMessage={gateText(state)}
        activeEncoder={state.activeEncoder}
        runtimeDebugEnabled={state.runtimeDebugEnabled}
        legacyAndroidTvSupported={state.legacyAndroidTvSupported}
        onStartNativeWebRtc={(settings) =>
          void handleStartNativeWebRtc(settings as WebRtcPanelSettings)
        }
        onStartWebViewWebRtc={(settings) =>
          void handleStartWebviewWebRtc(settings as WebRtcPanelSettings)
        }
        onUpdateFitMode={(fitMode) => void handleUpdateFitMode(fitMode)}
        onStartRtsp={(settings) => void handleStartRtsp(settings as MirrorSettings)}
        onStartDirect={(payload) => void handleStartDirect(payload)}
        onSmokeTestNativeRtsp={(settings) =>
          void handleSmokeTestNativeRtsp(settings as MirrorSettings)
        }
        onStop={() => void stopStream('manual')}
        onRelaunch={() => void relaunch()}
        onOpenConnectModal={openConnectModal}
        onUpdateSelectedSourceId={selectSource}
        onRefreshSources={() => void refreshSources()}
      />
      <DeviceConnectModal
        isOpen={state.isConnectModalOpen}
        connectedDevice={state.connectedDevice}
        onConnect={connectDevice}
        onClose={closeConnectModal}
      />
    </>
  );
}
