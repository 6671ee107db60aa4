// The mirroring settings that the panels hand over and the events that start and steer a
// session.

export type ProtocolName = 'direct' | 'webview_webrtc' | 'native_webrtc' | 'rtsp';
export type FitMode = 'contain' | 'cover' | 'fill';
export type MirrorMode = 'movie' | 'game' | 'office' | 'custom';
export type CaptureMode = 'auto' | 'd3d11';
export type DirectEncoder = 'x264enc' | 'mfh264enc';
export type RtspProfile = 'compatible' | 'motion';

export type MirrorSettings = {
  resolution: string;
  fps: number;
  bitrateKbps: number;
  audio: boolean;
  mode: string;
  fitMode: string;
  encoderPreference: string;
  rtspProfile: string;
};

export type LaunchSettings = MirrorSettings & {
  protocol: ProtocolName;
  recommendationApplied: boolean;
  recommendationReason?: string;
  networkTier?: string;
};

// The direct panel's "start-direct" payload; `bitrate` is in kbps.
export type StartDirectPayload = {
  resolution: string;
  fps: number;
  bitrate: number;
  audio: boolean;
  fitMode: string;
  mode: string;
  captureMode: string;
  encoder: string;
};

// A WebRTC panel's start payload.
export type WebRtcPanelSettings = {
  resolution: string;
  fps: number;
  audio: boolean;
  useNative?: boolean;
  bitrate?: number;
  fitMode: string;
  mode?: string;
  encoderPreference?: string;
};

// "pontiro-network-warning"
export type DirectNetworkWarningEvent = {
  session_id: number;
  channel: string;
  host: string;
  port: number;
  message: string;
  error_kind: string;
  consecutive_timeouts: number;
};

// "pontiro-channel-lost"
export type DirectChannelLostEvent = {
  session_id: number;
  channel: string;
  host: string;
  port: number;
  attempts: number;
  elapsed_ms: number;
  message: string;
};
