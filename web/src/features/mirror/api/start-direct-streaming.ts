// start_direct_streaming: wakes the television, negotiates and starts the direct stream.

import { invoke } from '@/lib/bridge';

export type DirectNegotiationConfig = {
  host: string;
  device_port: number | null;
  device_name: string;
  video_width: number;
  video_height: number;
  video_fps: number;
  bitrate_kbps: number;
  enable_audio: boolean;
  audio_codec: string;
  mode: string;
  fit_mode: string;
  capture_mode: string;
  encoder: string;
};

export type DirectStartRequest = {
  config: DirectNegotiationConfig;
  sourceId: string | null;
  monitorIndex: number | null;
  monitorHandle: number | null;
  cropX: number | null;
  cropY: number | null;
  cropW: number | null;
  cropH: number | null;
};

export type DirectNegotiationResult = { success?: boolean; error_message?: string | null };

export function startDirectStreaming(request: DirectStartRequest) {
  return invoke<DirectNegotiationResult>('start_direct_streaming', request);
}
