// run_native_capture_smoke_test: the macOS capture self-test; other systems answer an error.

import { invoke } from '@/lib/bridge';

export type NativeCaptureSmokeRequest = {
  source_id: string;
  monitor_index: number | null;
  width: number;
  height: number;
  framerate: number;
  audio_enabled: boolean;
  duration_ms: number;
};

export type NativeCaptureSmokeResult = {
  first_frame_received?: boolean;
  first_audio_received?: boolean;
};

export function runNativeCaptureSmokeTest(request: NativeCaptureSmokeRequest) {
  return invoke<NativeCaptureSmokeResult>('run_native_capture_smoke_test', { request });
}
