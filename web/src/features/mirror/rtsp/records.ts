// The RTSP sender's event records and how a new payload joins the one on screen: session
// adoption, and replace-or-merge by session and phase (or state) and backend.

export type RtspSenderState = {
  session_id: number;
  state: string;
  backend: string;
  detail?: string | null;
  last_error?: string | null;
  recoverable: boolean;
};

export type RtspRuntimeStats = {
  session_id: number;
  phase: string;
  backend: string;
  audio_enabled: boolean;
  width?: number | null;
  height?: number | null;
  video_fps?: number | null;
  audio_packet_rate?: number | null;
  video_bitrate_kbps?: number | null;
  audio_bitrate_kbps?: number | null;
  total_bitrate_kbps?: number | null;
  startup_latency_ms?: number | null;
  last_error?: string | null;
};

// The adopted session after a payload of `sessionId`, or false when the payload belongs to
// another (older) session and is dropped. Session 0 always passes and adopts nothing.
export function adoptSession(adopted: number | null, sessionId: number): number | null | false {
  if (!(sessionId > 0)) {
    return adopted;
  }
  if (adopted === null || sessionId > adopted) {
    return sessionId;
  }
  return sessionId === adopted ? adopted : false;
}

const isPresent = <T>(value: T | null | undefined): value is T =>
  value !== undefined && value !== null;

export function longerText(a: string | null | undefined, b: string | null | undefined) {
  const left = a ?? '';
  const right = b ?? '';
  const longer = right.length >= left.length ? right : left;
  return longer === '' ? (isPresent(b) ? b : a) : longer;
}

const kStatNumbers = [
  'width',
  'height',
  'video_fps',
  'audio_packet_rate',
  'video_bitrate_kbps',
  'audio_bitrate_kbps',
  'total_bitrate_kbps',
  'startup_latency_ms',
] as const;

export function mergeRuntimeStats(
  current: RtspRuntimeStats | null,
  payload: RtspRuntimeStats,
): RtspRuntimeStats {
  if (
    current === null ||
    current.session_id !== payload.session_id ||
    current.phase !== payload.phase ||
    current.backend !== payload.backend
  ) {
    return payload;
  }
  const merged: RtspRuntimeStats = { ...current, ...payload };
  for (const key of kStatNumbers) {
    if (!isPresent(payload[key])) {
      merged[key] = current[key];
    }
  }
  merged.last_error = longerText(current.last_error, payload.last_error);
  return merged;
}

export function mergeSenderState(
  current: RtspSenderState | null,
  payload: RtspSenderState,
): RtspSenderState {
  if (
    current === null ||
    current.session_id !== payload.session_id ||
    current.state !== payload.state ||
    current.backend !== payload.backend
  ) {
    return payload;
  }
  return {
    ...current,
    ...payload,
    detail: longerText(current.detail, payload.detail),
    last_error: longerText(current.last_error, payload.last_error),
    recoverable: payload.recoverable,
  };
}

export const sameRecord = (a: unknown, b: unknown): boolean =>
  JSON.stringify(a) === JSON.stringify(b);
