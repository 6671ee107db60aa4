// No screen emits the events that start the native relay or an RTSP session. A page whose
// init script sets `window.__VELMORA_TEST_HOOKS__ = true` gets
// `window.__velmoraMirrorEmit(name, payload)`, which hands one view event to the
// orchestration and resolves when its handler has run. The application never sets the flag.

import {
  handleSmokeTestNativeRtsp,
  handleStartDirect,
  handleStartNativeWebRtc,
  handleStartRtsp,
  handleStartWebviewWebRtc,
  relaunch,
  selectSource,
  stopStream,
} from '@/features/mirror/orchestration';
import { refreshSources } from '@/features/mirror/refresh-sources';
import type {
  MirrorSettings,
  StartDirectPayload,
  WebRtcPanelSettings,
} from '@/features/mirror/types/settings';

type HookWindow = Window & {
  __VELMORA_TEST_HOOKS__?: unknown;
  __velmoraMirrorEmit?: (name: string, payload?: unknown) => Promise<void>;
};

const kHandlers: Record<string, (payload: unknown) => unknown> = {
  'start-rtsp': (payload) => handleStartRtsp(payload as MirrorSettings),
  'smoke-test-native-rtsp': (payload) => handleSmokeTestNativeRtsp(payload as MirrorSettings),
  'start-native-webrtc': (payload) => handleStartNativeWebRtc(payload as WebRtcPanelSettings),
  'start-webview-webrtc': (payload) => handleStartWebviewWebRtc(payload as WebRtcPanelSettings),
  'start-direct': (payload) => handleStartDirect(payload as StartDirectPayload),
  stop: () => stopStream('manual'),
  relaunch: () => relaunch(),
  'update:selectedSourceId': (payload) => selectSource(String(payload)),
  'refresh-sources': () => refreshSources(),
};

// Answers the removal; does nothing unless the flag is set.
export function installMirrorEmitHook(target: Window): () => void {
  const page = target as HookWindow;
  if (page.__VELMORA_TEST_HOOKS__ !== true) {
    return () => undefined;
  }
  page.__velmoraMirrorEmit = async (name, payload) => {
    const handler = kHandlers[name];
    if (handler === undefined) {
      throw new Error(`unknown mirror view event: ${name}`);
    }
    await handler(payload);
  };
  return () => {
    delete page.__velmoraMirrorEmit;
  };
}
