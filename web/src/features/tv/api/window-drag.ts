// The shell's file drags over this window: "velmora://drag-enter", "-leave" and "-drop" (the
// drop carries the dropped files' absolute paths).

import { listen, type Unlisten } from '@/lib/bridge';

export type DragPayload = { paths?: string[] };

export function listenWindowDrags(handlers: {
  enter: () => void;
  leave: () => void;
  drop: (paths: string[]) => void;
}): Unlisten {
  const stops = [
    listen('velmora://drag-enter', () => handlers.enter()),
    listen('velmora://drag-leave', () => handlers.leave()),
    listen<DragPayload | null>('velmora://drag-drop', (payload) =>
      handlers.drop(Array.isArray(payload?.paths) ? payload.paths : []),
    ),
  ];
  return () => stops.forEach((stop) => stop());
}
