import { describe, expect, it, vi } from 'vitest';

import {
  FrameOutlet,
  LetterboxPainter,
  pumpFrames,
} from '@/features/mirror/webrtc/letterbox-painter';

class FakeFrame {
  closed = false;
  constructor(
    readonly displayWidth: number,
    readonly displayHeight: number,
  ) {}
  close() {
    this.closed = true;
  }
}

// Records what reaches the canvas: fills and the picture's rectangle.
function fakeContext() {
  const painted: unknown[] = [];
  const context = {
    canvas: { width: 1920, height: 1080 },
    fillStyle: '',
    imageSmoothingEnabled: false,
    imageSmoothingQuality: 'low',
    fillRect: (...args: number[]) => painted.push(['fill', context.fillStyle, ...args]),
    drawImage: (source: unknown, ...args: number[]) => painted.push(['draw', source, ...args]),
  };
  return { context: context as unknown as OffscreenCanvasRenderingContext2D, painted };
}

const kBlack = ['fill', '#000', 0, 0, 1920, 1080];

describe('the drawing worker', () => {
  it('keeps only the newest frame, closing each older one at once', () => {
    const { context, painted } = fakeContext();
    const painter = new LetterboxPainter(context);
    const frames = [new FakeFrame(1920, 1200), new FakeFrame(1920, 1200), new FakeFrame(1280, 720)];
    for (const frame of frames) {
      painter.take(frame);
    }
    expect(frames.map((frame) => frame.closed)).toEqual([true, true, false]);
    expect(painter.draw(true, 'contain')).toBe(context.canvas);
    expect(painted).toEqual([kBlack, ['draw', frames[2], 0, 0, 1920, 1080]]);
    // A frame is drawn as often as the page asks, until a newer one replaces it.
    painter.draw(true, 'contain');
    expect(painted).toHaveLength(4);
    expect(frames[2]!.closed).toBe(false);
  });

  it.each([
    ['contain', { x: 96, y: 0, width: 1728, height: 1080 }],
    ['cover', { x: 0, y: -60, width: 1920, height: 1200 }],
    ['fill', { x: 0, y: 0, width: 1920, height: 1080 }],
  ])('letterboxes a 1920 × 1200 frame by "%s", on black', (mode, rect) => {
    const { context, painted } = fakeContext();
    const painter = new LetterboxPainter(context);
    const frame = new FakeFrame(1920, 1200);
    painter.take(frame);
    expect(painter.draw(true, mode)).toBe(context.canvas);
    expect(painted).toEqual([kBlack, ['draw', frame, rect.x, rect.y, rect.width, rect.height]]);
    expect(context.imageSmoothingQuality).toBe('medium');
  });

  it.each(['contain', 'cover', 'fill', 'stretch'])(
    'sends a frame of the canvas size as it is by "%s", as painting would copy it unchanged',
    (mode) => {
      const { context, painted } = fakeContext();
      const painter = new LetterboxPainter(context);
      const frame = new FakeFrame(1920, 1080);
      painter.take(frame);
      expect(painter.draw(true, mode)).toBe(frame);
      expect(painted).toEqual([]);
      // Without a picture it is black all the same.
      expect(painter.draw(false, mode)).toBe(context.canvas);
      expect(painted).toEqual([kBlack]);
    },
  );

  it('paints black only without a frame or while the video has no picture', () => {
    const { context, painted } = fakeContext();
    const painter = new LetterboxPainter(context);
    painter.draw(true, 'contain');
    painter.take(new FakeFrame(1920, 1080));
    painter.draw(false, 'contain');
    expect(painted).toEqual([kBlack, kBlack]);
  });

  it('takes frames until the track ends, then closes the last one', async () => {
    const { context, painted } = fakeContext();
    const painter = new LetterboxPainter(context);
    const frames = [new FakeFrame(1920, 1080), new FakeFrame(1920, 1080)];
    const stream = new ReadableStream<FakeFrame>({
      start(controller) {
        frames.forEach((frame) => controller.enqueue(frame));
        controller.close();
      },
    });
    await pumpFrames(stream, painter);
    expect(frames.map((frame) => frame.closed)).toEqual([true, true]);
    painter.draw(true, 'contain');
    expect(painted).toEqual([kBlack]);
  });
});

describe('the frame outlet', () => {
  it('drops a tick while the last frame is still being taken, closing it, never queueing', async () => {
    const taken: FakeFrame[] = [];
    let release = () => {};
    const writer = {
      write: (frame: FakeFrame) => {
        taken.push(frame);
        return new Promise<void>((resolve) => (release = resolve));
      },
    } as unknown as WritableStreamDefaultWriter<FakeFrame>;
    const outlet = new FrameOutlet(writer);
    const frames = [1, 2, 3].map(() => new FakeFrame(1920, 1080));
    outlet.offer(frames[0]!);
    outlet.offer(frames[1]!);
    expect(taken).toEqual([frames[0]]);
    expect(frames[1]!.closed).toBe(true);
    release();
    await Promise.resolve();
    await Promise.resolve();
    outlet.offer(frames[2]!);
    expect(taken).toEqual([frames[0], frames[2]]);
    expect(frames.map((frame) => frame.closed)).toEqual([false, true, false]);
  });

  it('closes a frame the track refused', async () => {
    const frame = new FakeFrame(1920, 1080);
    const writer = {
      write: () => Promise.reject(new TypeError('closed')),
    } as unknown as WritableStreamDefaultWriter<FakeFrame>;
    new FrameOutlet(writer).offer(frame);
    await vi.waitFor(() => expect(frame.closed).toBe(true));
  });
});
