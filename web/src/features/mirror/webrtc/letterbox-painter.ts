// The drawing worker's state: the newest captured frame, each older one closed as soon as a
// newer one comes (frames never queue), painted onto the worker's canvas when the page asks; and
// the page's outlet into the outgoing track.

import { fitRect, paintLetterbox } from '@/features/mirror/webrtc/canvas';

// Page -> worker. One "draw" per frame tick, answered with one VideoFrame; `picture` is false
// while the captured video has nothing to show, which paints black.
export type LetterboxMessage =
  | { type: 'start'; width: number; height: number; frames: ReadableStream<VideoFrame> }
  | { type: 'draw'; picture: boolean; fitMode: string };

type Frame = Pick<VideoFrame, 'displayWidth' | 'displayHeight' | 'close'>;

export class LetterboxPainter {
  private newest: Frame | null = null;

  constructor(private readonly context: OffscreenCanvasRenderingContext2D) {}

  take(frame: Frame): void {
    this.newest?.close();
    this.newest = frame;
  }

  // What to send for this tick: the captured frame itself where the letterbox would copy it
  // pixel for pixel (same size, filling the canvas), else the canvas after painting.
  draw(picture: boolean, fitMode: string): Frame | OffscreenCanvas {
    const frame = picture ? this.newest : null;
    const { width, height } = this.context.canvas;
    if (frame !== null && frame.displayWidth === width && frame.displayHeight === height) {
      const rect = fitRect(fitMode, width, height, width, height);
      if (rect.x === 0 && rect.y === 0 && rect.width === width && rect.height === height) {
        return frame;
      }
    }
    paintLetterbox(
      this.context,
      frame === null
        ? null
        : {
            source: frame as unknown as CanvasImageSource,
            width: frame.displayWidth,
            height: frame.displayHeight,
          },
      fitMode,
    );
    return this.context.canvas as OffscreenCanvas;
  }

  // The captured track ended: its last frame goes too.
  end(): void {
    this.newest?.close();
    this.newest = null;
  }
}

export async function pumpFrames(
  frames: ReadableStream<Frame>,
  painter: LetterboxPainter,
): Promise<void> {
  const reader = frames.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        return;
      }
      painter.take(value);
    }
  } finally {
    painter.end();
  }
}

// At most one frame on its way to the outgoing track: a tick that finds the last one still
// being taken is dropped rather than queued.
export class FrameOutlet<T extends { close(): void }> {
  private busy = false;

  constructor(private readonly writer: WritableStreamDefaultWriter<T>) {}

  offer(frame: T): void {
    if (this.busy) {
      frame.close();
      return;
    }
    this.busy = true;
    this.writer
      .write(frame)
      .catch(() => frame.close())
      .finally(() => {
        this.busy = false;
      });
  }
}
