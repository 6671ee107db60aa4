// The canvas path's drawing, one frame per frame tick: in a worker that reads the captured
// frames and hands each drawn one back for the outgoing track where the browser has track
// processors and generators (Chromium), else on the page from the video element into a canvas capture stream (the
// full-frame copy of every tick then runs on the main thread).

import { paintLetterbox } from '@/features/mirror/webrtc/canvas';
import { FrameOutlet, type LetterboxMessage } from '@/features/mirror/webrtc/letterbox-painter';

export interface Letterbox {
  // The outgoing picture, one frame per draw.
  readonly stream: MediaStream;
  // One frame by the fit mode of this moment; black while `picture` is false.
  draw(picture: boolean, fitMode: string): void;
  stop(): void;
}

type TrackProcessor = new (init: { track: MediaStreamTrack }) => {
  readable: ReadableStream<VideoFrame>;
};
type TrackGenerator = new (init: { kind: 'video' }) => MediaStreamTrack & {
  writable: WritableStream<VideoFrame>;
};

const media = globalThis as {
  MediaStreamTrackProcessor?: TrackProcessor;
  MediaStreamTrackGenerator?: TrackGenerator;
};

const canDrawInWorker = () =>
  typeof Worker === 'function' &&
  typeof OffscreenCanvas === 'function' &&
  media.MediaStreamTrackProcessor !== undefined &&
  media.MediaStreamTrackGenerator !== undefined;

function drawInWorker(canvas: HTMLCanvasElement, track: MediaStreamTrack): Letterbox {
  const frames = new media.MediaStreamTrackProcessor!({ track }).readable;
  const generator = new media.MediaStreamTrackGenerator!({ kind: 'video' });
  // The writable stays on the page: handed to a worker, the track gets a second writer on
  // another thread, and one run's track took no frame at all.
  const outlet = new FrameOutlet(generator.writable.getWriter());
  const worker = new Worker(new URL('./letterbox-worker.ts', import.meta.url), {
    type: 'module',
    name: 'letterbox',
  });
  const post = (message: LetterboxMessage, transfer: Transferable[] = []) =>
    worker.postMessage(message, transfer);
  let running = true;
  worker.onmessage = (event: MessageEvent<VideoFrame>) => {
    if (running) {
      outlet.offer(event.data);
    } else {
      event.data.close();
    }
  };
  post({ type: 'start', width: canvas.width, height: canvas.height, frames }, [frames]);
  return {
    stream: new MediaStream([generator]),
    draw: (picture, fitMode) => post({ type: 'draw', picture, fitMode }),
    stop() {
      running = false;
      worker.terminate();
    },
  };
}

function drawOnPage(canvas: HTMLCanvasElement, video: HTMLVideoElement, fps: number): Letterbox {
  const context = canvas.getContext('2d', { alpha: false });
  return {
    stream: canvas.captureStream(fps),
    draw(picture, fitMode) {
      if (context !== null) {
        paintLetterbox(
          context,
          picture ? { source: video, width: video.videoWidth, height: video.videoHeight } : null,
          fitMode,
        );
      }
    },
    stop: () => undefined,
  };
}

// The canvas gives the size (and, on the page, the pixels); draw through nothing else.
export function startLetterbox(
  canvas: HTMLCanvasElement,
  video: HTMLVideoElement,
  track: MediaStreamTrack | undefined,
  fps: number,
): Letterbox {
  return track !== undefined && canDrawInWorker()
    ? drawInWorker(canvas, track)
    : drawOnPage(canvas, video, fps);
}
