// The cast window's arithmetic: the sized window set (only the video part scales), the first
// and restoring fits to a cast video, and the placement inside the work area. Logical sizes,
// physical positions, as the shell reports them.

export type Size = { width: number; height: number };
export type Point = { x: number; y: number };
export type Rect = Point & Size;

export type Monitor = {
  position: Point;
  size: Size;
  scaleFactor: number;
  workArea: Rect;
};

export const kMinWindow: Size = { width: 300, height: 420 };

// The page and stage sizes (CSS px) when the stage exists.
export type Chrome = { page: Size; stage: Size } | null;

export function sizedWindowSize(request: Size, monitor: Monitor | null, chrome: Chrome): Size {
  if (monitor === null) {
    return request;
  }
  const s = monitor.scaleFactor;
  const maxW = Math.floor(Math.min(monitor.size.width / 2, monitor.workArea.width) / s);
  const maxH = Math.floor(Math.min(monitor.size.height / 2, monitor.workArea.height) / s);
  const { width: w, height: h } = request;
  const fixedW = chrome === null ? 16 : chrome.page.width - chrome.stage.width;
  const fixedH = chrome === null ? 45 : chrome.page.height - chrome.stage.height;
  const fw = Math.max(0, Math.min(w - 1, fixedW));
  const fh = Math.max(0, Math.min(h - 1, fixedH));
  const k = Math.min(1, Math.max(1, maxW - fw) / (w - fw), Math.max(1, maxH - fh) / (h - fh));
  return {
    width: Math.min(maxW, Math.round((w - fw) * k + fw)),
    height: Math.min(maxH, Math.round((h - fh) * k + fh)),
  };
}

export function minimumFor(size: Size): Size {
  return {
    width: Math.min(kMinWindow.width, size.width),
    height: Math.min(kMinWindow.height, size.height),
  };
}

export type FitInput = {
  videoWidth: number;
  videoHeight: number;
  monitor: Monitor;
  restoring: boolean;
  targetHeight: number | null;
  chrome: Chrome;
};

// The window size (logical) for the cast video, before the sized window set.
export function fitCastWindow(input: FitInput): Size {
  const { monitor, restoring } = input;
  const s = monitor.scaleFactor;
  const screen = { width: monitor.size.width / s, height: monitor.size.height / s };
  const aspect = input.videoWidth / input.videoHeight;
  const useStage = restoring && input.chrome !== null;
  const cv = useStage ? input.chrome!.page.height - input.chrome!.stage.height : 45;
  const ch = useStage ? input.chrome!.page.width - input.chrome!.stage.width : 16;
  const hmax = restoring ? monitor.workArea.height / s - 60 - cv : screen.height * 0.5 - cv;
  let sh: number;
  let sw: number;
  if (restoring) {
    sh = Math.min((input.targetHeight ?? screen.height / 2) - cv, hmax);
    sh = Math.max(sh, kMinWindow.height - cv, (kMinWindow.width - ch) / aspect);
    sw = sh * aspect;
  } else {
    sh = Math.min(input.videoHeight / s, hmax);
    sw = Math.max(480 - ch, sh * aspect);
  }
  const wmax = Math.min(screen.width * 0.9, 1600) - ch;
  if (sw > wmax) {
    sw = wmax;
    sh = sw / aspect;
  }
  if (sh > hmax) {
    sh = hmax;
    sw = sh * aspect;
  }
  return { width: Math.round(sw + ch), height: Math.round(sh + cv) };
}

// The outer position (physical) that keeps the window inside the work area, centred near its
// top when asked.
export function placeInWorkArea(
  position: Point,
  outer: Size,
  workArea: Rect,
  scale: number,
  centre: boolean,
): Point {
  let { x, y } = position;
  if (centre) {
    x = workArea.x + Math.round((workArea.width - outer.width) / 2);
    y = workArea.y + Math.round(30 * scale);
  }
  x = Math.min(Math.max(x, workArea.x), workArea.x + workArea.width - outer.width);
  y = Math.min(Math.max(y, workArea.y), workArea.y + workArea.height - outer.height);
  return { x, y };
}
