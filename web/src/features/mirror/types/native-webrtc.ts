// The native sender's records as its commands take and answer them (snake_case, as sent).

export type NativeWebRTCConfig = {
  device_id: string;
  source_id: string | null;
  source_width: number | null;
  source_height: number | null;
  width: number;
  height: number;
  framerate: number;
  bitrate_kbps: number;
  audio_enabled: boolean;
  monitor_index: number;
  monitor_handle: number | null;
  fit_mode: string;
  mode: string;
  preferred_encoder: string;
  content_hint: string;
  capture_backend?: string | null;
  capture_api?: string | null;
  compatibility_strategy?: string | null;
};

export type NativeWebRTCLaunchRecommendation = {
  strategy_id: string;
  source_kind?: string;
  capture_backend?: string | null;
  capture_api?: string | null;
  preferred_encoder_override?: string | null;
  audio_enabled_override?: boolean | null;
  reason: string;
  risk_level?: string;
  is_cached: boolean;
  detected_at?: string;
  environment_signature?: string;
};

export type NativeWebRTCBootPolicy = {
  native_allowed: boolean;
  preferred_protocol: string;
  strategy_id: string;
  risk_level: string;
  reason: string;
};

// Of the keyframe answer the relay reads these; the rest is logged as it came.
export type NativeKeyframeResult = {
  target?: string;
  skipped?: boolean;
  reason?: string;
  request_source?: string;
  [key: string]: unknown;
};

export type NativeReceiverIssueResult = { backoff_applied?: boolean; [key: string]: unknown };

// "native-webrtc-offer", "native-webrtc-candidate" and "native-webrtc-debug".
export type NativeOfferEvent = { sdp: string };
export type NativeCandidateEvent = {
  candidate: string;
  sdpMLineIndex?: number | null;
  sdpMid?: string | null;
};
export type NativeDebugEvent = {
  hypothesisId?: string;
  location?: string;
  msg?: string;
  data?: Record<string, unknown> | null;
};
