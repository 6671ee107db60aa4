// The back end's records as the receiver window reads them.

export type ReceiverPhase = 'stopped' | 'starting' | 'listening' | 'connected' | 'failed';

export type ReceiverStatus = {
  phase: ReceiverPhase;
  label: string;
  bindIp: string | null;
  signalingPort?: number | null;
  ssid: string | null;
  connected: boolean;
  error: string | null;
};

export type CastPlayback = {
  active: boolean;
  token: string;
  kind: 'none' | 'audio' | 'video' | 'mirror';
  source?: string;
  protocol: 'dlna' | 'airplay' | null;
  state: string;
  controls: number;
  positionMs: number;
  durationMs: number;
  volume: number | null;
  muted?: boolean;
  hasVideo?: boolean;
  videoWidth: number;
  videoHeight: number;
  videoFps?: number;
};

export type CastReceiverStatus = {
  supported: boolean;
  enabled: boolean;
  phase: string;
  deviceName: string;
  bindIp: string;
  protocols: string[];
  error: string | null;
  playback: CastPlayback;
};

export type CastMetadata = {
  revision: number;
  title: string | null;
  artist: string | null;
  album: string | null;
  artworkDataUrl: string | null;
  artworkUrl: string | null;
};

export type RemoteControlStatus = {
  connected: boolean;
  authenticated: boolean;
  enabled: boolean;
  accessibilityEnabled: boolean;
  imeEnabled: boolean;
  imeSelected: boolean;
  textState: { focused: boolean; text: string; cursor: number } | null;
  textStateRevision: number;
  error: string | null;
  errorOperation: string | null;
};

export type WindowState = { fullscreen: boolean; verticalFullscreen: boolean };

export const kControlPlayPause = 1;
export const kControlSeek = 2;
export const kControlVolume = 4;
export const kControlMute = 8;
