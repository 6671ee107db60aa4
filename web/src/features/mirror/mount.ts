// The mirroring part of the main window: what runs when the main layout mounts and unmounts,
// the events it listens to, and the binding that the layout receives from the app.

import { getDirectStartTimeoutPolicy } from '@/features/mirror/api/get-direct-start-timeout-policy';
import { stopMirroring } from '@/features/mirror/api/stop-mirroring';
import { StartFailureDialog } from '@/features/mirror/components/start-failure-dialog';
import { mirrorInfo, mirrorLog, mirrorWarn } from '@/features/mirror/mirror-log';
import {
  installNativeRelayFlows,
  loadNativeBootPolicy,
  nativeBootPolicyStore,
  nativeWebRtcAllowed,
} from '@/features/mirror/native-relay';
import {
  currentView,
  setMirrorHost,
  showMirrorView,
  stopStream,
  type MirrorHost,
} from '@/features/mirror/orchestration';
import { refreshSources } from '@/features/mirror/refresh-sources';
import { clearRtspTimers, listenToRtspEvents } from '@/features/mirror/rtsp/controller';
import {
  kDefaultGuardMarginMs,
  kDefaultStartBudgetMs,
  mirrorStore,
  patchMirror,
} from '@/features/mirror/store';
import { restoreDevice, startHeartbeat } from '@/features/mirror/tracker';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type {
  DirectChannelLostEvent,
  DirectNetworkWarningEvent,
} from '@/features/mirror/types/settings';
import { installMirrorEmitHook } from '@/features/mirror/view-event-hook';
import { installWebRtcFlows } from '@/features/mirror/webrtc/flow';
import { resetGate } from '@/features/mirror/webrtc/gate';
import { listen, type Unlisten } from '@/lib/bridge';
import { normaliseProtocol } from '@/lib/mirror-protocol';
import { appVersion, storeGet } from '@/lib/shell';
import { useStore } from '@/lib/store';
import { toast } from '@/lib/ui/notify';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

const isMac = () => isMacUserAgent(userAgent());

// The value of "settings".mirrorProtocol, else "mirror_protocol"; a "settings" object without
// a protocol means in-page WebRTC. Null when the store cannot be read.
export async function loadPreferredProtocol(mac: boolean) {
  try {
    const settings = await storeGet<{ mirrorProtocol?: string }>('settings');
    const legacy = await storeGet<string>('mirror_protocol');
    const saved = settings?.mirrorProtocol ?? legacy ?? (settings ? 'webview_webrtc' : undefined);
    return normaliseProtocol(saved, mac);
  } catch (error) {
    console.error('Failed to load the mirroring protocol:', String(error));
    return null;
  }
}

export function setPreferredProtocol(value: unknown): void {
  patchMirror({ preferredProtocol: normaliseProtocol(value, isMac()) });
}

export async function loadStartBudget(): Promise<void> {
  let budget = kDefaultStartBudgetMs;
  let margin = kDefaultGuardMarginMs;
  try {
    const policy = await getDirectStartTimeoutPolicy();
    if (typeof policy?.budget_ms === 'number' && policy.budget_ms > 0) {
      budget = policy.budget_ms;
    }
    if (typeof policy?.guard_margin_ms === 'number' && policy.guard_margin_ms >= 0) {
      margin = policy.guard_margin_ms;
    }
  } catch {
    // The defaults stay.
  }
  patchMirror({ startBudgetMs: budget, guardMarginMs: margin });
  mirrorLog(`[Direct] 启动预算 ${budget}ms，前端保底 ${budget + margin}ms`);
}

function channelWord(channel: string): string {
  return channel === 'video' ? '视频' : channel;
}

function listenToEvents(): Unlisten[] {
  return [
    // "menu-event" (the mock-data switch) is the root start-up's: a second listener here would
    // flip the switch back at once.
    listen('tray-mirror-click', () => {
      const streaming = mirrorStore.get().isStreaming;
      mirrorWarn(
        `[Mirror] tray-mirror-click received isStreaming=${streaming} currentView=${currentView()}`,
      );
      showMirrorView();
      if (streaming) {
        void stopStream('tray_mirror_click');
      }
    }),
    listen<string>('ffmpeg-log', (payload) => {
      const text = String(payload);
      mirrorLog(text);
      if (mirrorStore.get().activeProtocol !== 'rtsp' && text.includes('Process terminated')) {
        patchMirror({ isStreaming: false });
        mirrorLog('推流已结束');
      }
    }),
    listen<DirectNetworkWarningEvent>('pontiro-network-warning', (warning) => {
      patchMirror({ pontiroNetworkWarning: warning });
      mirrorLog(
        `[Pontiro] 疑似防火墙拦截: ${warning.channel} 端口 ${warning.host}:${warning.port} 连续 ${warning.consecutive_timeouts} 次超时`,
      );
    }),
    listen<DirectChannelLostEvent>('pontiro-channel-lost', (lost) => {
      mirrorWarn(
        `[Direct] 通道丢失 channel=${lost.channel} ${lost.host}:${lost.port} attempts=${lost.attempts} elapsed=${lost.elapsed_ms}ms`,
      );
      const state = mirrorStore.get();
      if (state.activeProtocol !== 'direct' || !state.isStreaming) {
        return;
      }
      toast(
        'warning',
        `投屏已中断：电视端 ${channelWord(lost.channel)} 通道 ${Math.round(lost.elapsed_ms / 1000)} 秒内重连 ${lost.attempts} 次都没有成功，请确认电视是否还在运行投屏应用。`,
      );
      void stopStream('channel_lost', { silent: true });
    }),
    ...listenToRtspEvents(),
  ];
}

function watchStreaming(): () => void {
  let previous = mirrorStore.get().isStreaming;
  return mirrorStore.subscribe(() => {
    const now = mirrorStore.get().isStreaming;
    if (now !== previous) {
      mirrorInfo(
        `[Mirror] isStreaming changed ${previous} -> ${now}, currentView=${currentView()}`,
      );
      previous = now;
    }
  });
}

// Runs the mirroring start-up; answers the unmount.
export function mountMirroring(host: MirrorHost): () => void {
  setMirrorHost(host);
  installWebRtcFlows();
  installNativeRelayFlows();
  let active = true;
  let unlisteners: Unlisten[] = [];
  const stopHeartbeat = startHeartbeat();
  const stopWatching = watchStreaming();
  const removeEmitHook = installMirrorEmitHook(window);
  void (async () => {
    void refreshSources();
    const protocol = await loadPreferredProtocol(isMac());
    if (!active) {
      return;
    }
    if (protocol !== null) {
      patchMirror({ preferredProtocol: protocol });
    }
    void loadNativeBootPolicy(isMac());
    unlisteners = listenToEvents();
    patchMirror({ appVersion: await appVersion().catch(() => '') });
    if (!active) {
      return;
    }
    await restoreDevice();
    if (active) {
      await loadStartBudget();
    }
  })();
  return () => {
    active = false;
    stopHeartbeat();
    stopWatching();
    resetGate();
    removeEmitHook();
    for (const unlisten of unlisteners) {
      unlisten();
    }
    unlisteners = [];
    clearRtspTimers();
    stopMirroring().catch(() => undefined);
  };
}

export type MirrorStatus = { streaming: boolean; device: DeviceRecord | null };

export function useMirrorStatus(): MirrorStatus {
  const state = useStore(mirrorStore);
  return { streaming: state.isStreaming, device: state.connectedDevice };
}

export function useNativeWebRtcPolicy(): { allowed: boolean; reason: string | null } {
  const state = useStore(nativeBootPolicyStore);
  return { allowed: nativeWebRtcAllowed(state), reason: state.policy?.reason ?? null };
}

// What the main layout receives from the app (see MainLayout's `mirror` prop).
export const mirrorBinding = {
  mount: mountMirroring,
  useStatus: useMirrorStatus,
  useNativeWebRtcPolicy,
  setPreferredProtocol,
  setRuntimeDebug(flags: { enabled: boolean; senderVerboseLogs: boolean }) {
    patchMirror({ runtimeDebugEnabled: flags.enabled, senderVerboseLogs: flags.senderVerboseLogs });
  },
  Overlay: StartFailureDialog,
};
