// A capture source as `get_video_sources` lists it; the screens fill in `thumbnail`.

export type VideoSource = {
  id: string;
  name: string;
  type: string;
  thumbnail: string | null;
  app_icon: string | null;
  monitor_index: number | null;
  monitor_handle: number | null;
  x: number | null;
  y: number | null;
  width: number | null;
  height: number | null;
};
