// The arithmetic of remote input: page points to fractions of the phone picture, wheel
// swipes, and the gates that keep one gesture from being sent twice.

export type VideoSize = {
  frameWidth: number;
  frameHeight: number;
  contentX: number;
  contentY: number;
  contentWidth: number;
  contentHeight: number;
};

export type StageRect = { left: number; top: number; width: number; height: number };
export type PhonePoint = { x: number; y: number };

const clamp01 = (v: number) => Math.min(Math.max(v, 0), 1);

// The picture fitted into the stage, centred; null when the sizes are not known.
export function pictureRect(stage: StageRect, size: VideoSize | null): StageRect | null {
  if (
    size === null ||
    size.frameWidth <= 0 ||
    size.frameHeight <= 0 ||
    size.contentWidth <= 0 ||
    size.contentHeight <= 0
  ) {
    return null;
  }
  const scale = Math.min(stage.width / size.contentWidth, stage.height / size.contentHeight);
  const width = size.contentWidth * scale;
  const height = size.contentHeight * scale;
  return {
    left: stage.left + (stage.width - width) / 2,
    top: stage.top + (stage.height - height) / 2,
    width,
    height,
  };
}

// A client point as a fraction of the picture; outside it nothing unless forced, and forced
// points are clamped (a drag that leaves the picture keeps sending its edge).
export function mapToPhone(
  point: { x: number; y: number },
  stage: StageRect,
  size: VideoSize | null,
  forced: boolean,
): PhonePoint | null {
  const picture = pictureRect(stage, size);
  if (picture === null) {
    return null;
  }
  const fx = (point.x - picture.left) / picture.width;
  const fy = (point.y - picture.top) / picture.height;
  if (!forced && (fx < 0 || fx > 1 || fy < 0 || fy > 1)) {
    return null;
  }
  return { x: clamp01(fx), y: clamp01(fy) };
}

export const kWheelGapMs = 180;
export const kSwipeLength = 0.36;

export type Swipe = { start: PhonePoint; end: PhonePoint };

export function wheelSwipe(at: PhonePoint, downward: boolean): Swipe {
  const startY = downward ? Math.max(at.y, 0.68) : Math.min(at.y, 0.32);
  const endY = Math.min(
    Math.max(downward ? startY - kSwipeLength : startY + kSwipeLength, 0.05),
    0.95,
  );
  return { start: { x: at.x, y: startY }, end: { x: at.x, y: endY } };
}

// Lets one swipe through per 180 ms.
export function createWheelGate(): (now: number) => boolean {
  let last = Number.NEGATIVE_INFINITY;
  return (now) => {
    if (now - last < kWheelGapMs) {
      return false;
    }
    last = now;
    return true;
  };
}

// Two presses count as one double click when at most `ms` apart and `px` away.
export function isRepeat(
  previous: { time: number; x: number; y: number } | null,
  now: { time: number; x: number; y: number },
  ms: number,
  px: number,
): boolean {
  return (
    previous !== null &&
    now.time - previous.time <= ms &&
    Math.hypot(now.x - previous.x, now.y - previous.y) <= px
  );
}

export const kDoubleClickMs = 360;
export const kDoubleClickPx = 12;
// A DOM click this close to a click the poll captured was sent already.
export const kCapturedClickMs = 260;
export const kCapturedClickPx = 16;

export function isCapturedAlready(
  captured: { time: number; x: number; y: number } | null,
  click: { time: number; x: number; y: number },
): boolean {
  return (
    captured !== null &&
    click.time - captured.time < kCapturedClickMs &&
    Math.hypot(click.x - captured.x, click.y - captured.y) <= kCapturedClickPx
  );
}

// The picture's orientation switches only after two equal deviating samples in a row.
export type OrientationSampler = { landscape: boolean; candidate: boolean | null; count: number };

export const kOrientationSamples = 2;

export function sampleOrientation(
  state: OrientationSampler,
  landscape: boolean,
): OrientationSampler {
  if (landscape === state.landscape) {
    return { ...state, candidate: null, count: 0 };
  }
  const count = state.candidate === landscape ? state.count + 1 : 1;
  if (count >= kOrientationSamples) {
    return { landscape, candidate: null, count: 0 };
  }
  return { landscape: state.landscape, candidate: landscape, count };
}
