// The canvas path's drawing worker: letterboxes the captured screen on its own canvas and hands
// each tick's frame back to the page, so no full-frame copy runs on the page.

import {
  type LetterboxMessage,
  LetterboxPainter,
  pumpFrames,
} from '@/features/mirror/webrtc/letterbox-painter';

let painter: LetterboxPainter | null = null;

self.onmessage = (event: MessageEvent<LetterboxMessage>) => {
  const message = event.data;
  if (message.type === 'start') {
    const canvas = new OffscreenCanvas(message.width, message.height);
    const context = canvas.getContext('2d', { alpha: false });
    if (context === null) {
      return;
    }
    painter = new LetterboxPainter(context);
    pumpFrames(message.frames, painter).catch(() => painter?.end());
  } else if (painter !== null) {
    const source = painter.draw(message.picture, message.fitMode);
    // Timestamps of this worker's clock, so a frame sent twice is still a new frame.
    const frame = new VideoFrame(source as VideoFrame | OffscreenCanvas, {
      timestamp: Math.round(performance.now() * 1000),
    });
    self.postMessage(frame, { transfer: [frame] });
  }
};
