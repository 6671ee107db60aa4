// What the main layout needs of the mirroring part, handed in by the app: the mirroring
// feature's mount, its status for the tray and the views, and its dialogs.

import type { ComponentType } from 'react';

import type { ConnectedDevice } from '@/features/main/utils/tray-text';

export type MirrorHost = { currentView: () => string; showView: (view: 'mirror') => void };

export type NativeWebRtcPolicy = { allowed: boolean; reason: string | null };

export type MirrorBinding = {
  // Starts the mirroring part; answers its unmount.
  mount: (host: MirrorHost) => () => void;
  // A hook: the running flag and the target television.
  useStatus: () => { streaming: boolean; device: ConnectedDevice };
  // A hook: whether this computer may use native WebRTC, and the boot policy's reason.
  useNativeWebRtcPolicy: () => NativeWebRtcPolicy;
  setPreferredProtocol: (value: string) => void;
  setRuntimeDebug: (flags: { enabled: boolean; senderVerboseLogs: boolean }) => void;
  Overlay: ComponentType;
};

// Before the mirroring part is handed in: nothing streams, no television.
export const kNoMirroring: MirrorBinding = {
  mount: () => () => undefined,
  useStatus: () => ({ streaming: false, device: null }),
  useNativeWebRtcPolicy: () => ({ allowed: true, reason: null }),
  setPreferredProtocol: () => undefined,
  setRuntimeDebug: () => undefined,
  Overlay: () => null,
};
