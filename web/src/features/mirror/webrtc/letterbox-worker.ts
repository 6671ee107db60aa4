// The canvas path's drawing worker: letterboxes the captured screen on its own canvas and
// writes each tick's frame into the outgoing track, so no full-frame copy runs on the page.

import {
  FrameOutlet,
  type LetterboxMessage,
  LetterboxPainter,
  pumpFrames,
} from '@/features/mirror/webrtc/letterbox-painter';

let painter: LetterboxPainter | null = null;
let outlet: FrameOutlet<VideoFrame> | null = null;

self.onmessage = (event: MessageEvent<LetterboxMessage>) => {
  const message = event.data;
  if (message.type === 'start') {
    const canvas = new OffscreenCanvas(message.width, message.height);
    const context = canvas.getContext('2d', { alpha: false });
    if (context === null) {
      return;
    }
    painter = new LetterboxPainter(context);
    outlet = new FrameOutlet(message.output.getWriter());
    pumpFrames(message.frames, painter).catch(() => painter?.end());
  } else if (painter !== null && outlet !== null) {
    const source = painter.draw(message.picture, message.fitMode);
    // Timestamps of this worker's clock, so a frame sent twice is still a new frame.
    outlet.offer(
      () =>
        new VideoFrame(source as VideoFrame | OffscreenCanvas, {
          timestamp: Math.round(performance.now() * 1000),
        }),
    );
  }
};
