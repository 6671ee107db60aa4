// start_frame_tick and stop_frame_tick: the back end's "frame-tick" events at a frame rate.

import { invoke } from '@/lib/bridge';

export function startFrameTick(fps: number) {
  return invoke<null>('start_frame_tick', { fps });
}

export function stopFrameTick() {
  return invoke<null>('stop_frame_tick');
}
