// The boot-policy guard: asked once at mount whether this computer may use the native sender.
// A host that must not (a graphics path known to crash it) is moved to the in-page engine,
// and the native entry is switched off for the settings dialog and the mirroring view.

import { getNativeWebrtcBootPolicy } from '@/features/mirror/api/get-native-webrtc-boot-policy';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { mirrorStore, patchMirror } from '@/features/mirror/store';
import type { NativeWebRTCBootPolicy } from '@/features/mirror/types/native-webrtc';
import { createStore } from '@/lib/store';

export type NativeBootPolicyState = {
  loaded: boolean;
  policy: NativeWebRTCBootPolicy | null;
};

// The settings dialog reads whether native WebRTC is allowed, and why not, from here.
export const nativeBootPolicyStore = createStore<NativeBootPolicyState>({
  loaded: false,
  policy: null,
});

export const nativeWebRtcAllowed = (state: NativeBootPolicyState): boolean =>
  state.policy?.native_allowed !== false;

export async function loadNativeBootPolicy(isMac: boolean): Promise<void> {
  if (isMac) {
    nativeBootPolicyStore.set({ loaded: true, policy: null });
    return;
  }
  let policy: NativeWebRTCBootPolicy;
  try {
    policy = await getNativeWebrtcBootPolicy();
  } catch (error) {
    nativeBootPolicyStore.set({ loaded: true, policy: null });
    console.warn('[Native WebRTC] boot policy failed:', String(error));
    mirrorLog(`[Native WebRTC][启动守卫] 启动判定失败，保留当前协议设置: ${String(error)}`);
    return;
  }
  nativeBootPolicyStore.set({ loaded: true, policy });
  if (policy.native_allowed) {
    return;
  }
  const state = mirrorStore.get();
  patchMirror({
    preferredProtocol:
      state.preferredProtocol === 'native_webrtc' ? 'webview_webrtc' : state.preferredProtocol,
    activeProtocol:
      !state.isStreaming && state.activeProtocol === 'native_webrtc'
        ? 'webview_webrtc'
        : state.activeProtocol,
    useNativeWebRTC: false,
    legacyAndroidTvSupported: false,
  });
  mirrorLog(
    `[Native WebRTC][启动守卫] 当前机器命中 ${policy.strategy_id}，默认切换到 WebView WebRTC，并禁用原生 WebRTC 入口：${policy.reason}`,
  );
}

// Tests only.
export function resetNativeBootPolicyForTests(): void {
  nativeBootPolicyStore.set({ loaded: false, policy: null });
}
