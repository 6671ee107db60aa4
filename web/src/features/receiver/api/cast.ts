// The cast side of the receiver window: status, metadata, playback controls and mute.

import type {
  CastMetadata,
  CastPlayback,
  CastReceiverStatus,
} from '@/features/receiver/types/receiver';
import { invoke, listen, type Unlisten } from '@/lib/bridge';

export const kNoPlayableCast = '当前没有可控制的投屏';

export type CastControlName = 'play' | 'pause' | 'stop' | 'seek' | 'volume';

export const getCastStatus = () => invoke<CastReceiverStatus>('get_cast_status');
export const getCastMetadata = (afterRevision: number) =>
  invoke<CastMetadata | null>('get_cast_metadata', { afterRevision });
export const setCastMuted = (muted: boolean) => invoke<null>('set_cast_muted', { muted });
export const focusCastWebview = () => invoke<boolean>('focus_cast_webview');

export const onCastStatus = (handler: (status: CastReceiverStatus) => void): Unlisten =>
  listen<CastReceiverStatus>('cast-receiver-status', handler);

// Refused here, without a command, when there is nothing to control.
export async function castControl(
  playback: Pick<CastPlayback, 'token' | 'protocol'> | null,
  control: CastControlName,
  positionMs: number | null = null,
  value: number | null = null,
): Promise<null> {
  if (!playback || !playback.protocol || !playback.token || playback.token === '0') {
    throw new Error(kNoPlayableCast);
  }
  return invoke<null>('cast_playback_control', {
    token: playback.token,
    protocol: playback.protocol,
    control,
    positionMs,
    value,
    muted: null,
  });
}
