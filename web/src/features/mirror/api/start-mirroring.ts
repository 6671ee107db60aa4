// start_mirroring: an RTSP sender publishing the chosen screen to a local address.

import { invoke } from '@/lib/bridge';

// Field names as the back end reads them; `bitrate` is "<kbps>k".
export type MirrorConfig = {
  width: number;
  height: number;
  framerate: number;
  bitrate: string;
  rtsp_profile: string;
  fit_mode: string;
  audio_enabled: boolean;
  audio_device: null;
  source_id: string | null;
  monitor_index: number | null;
  monitor_handle: number | null;
  crop_x: number | null;
  crop_y: number | null;
  crop_w: number | null;
  crop_h: number | null;
};

export function startMirroring(rtspUrl: string, config: MirrorConfig) {
  return invoke<null>('start_mirroring', { rtspUrl, config });
}
