// Where the native video surfaces lie. The cast surface's command is reached through this seam
// alone, so the page works the same before and after it is built.

import type { SurfaceRect, VideoSurfaceCutout } from '@/features/receiver/utils/surface-placement';
import { invoke } from '@/lib/bridge';

export type SurfacePlacement = SurfaceRect & {
  visible: boolean;
  cutouts: VideoSurfaceCutout[];
  radius: number;
};

export const updateReceiverVideoSurface = (placement: SurfacePlacement) =>
  invoke<null>('update_receiver_video_surface', placement);

export const updateCastVideoSurface = (placement: SurfacePlacement) =>
  invoke<null>('update_cast_video_surface', placement);
