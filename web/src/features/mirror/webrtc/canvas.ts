// Where the captured picture lands on the fixed-size canvas for each fit mode; the drawn size
// is kept even, as the encoder wants.

export type DrawRect = { x: number; y: number; width: number; height: number };

export function fitRect(
  fitMode: string,
  videoWidth: number,
  videoHeight: number,
  canvasWidth: number,
  canvasHeight: number,
): DrawRect {
  let rect: DrawRect;
  if (fitMode === 'fill') {
    rect = { x: 0, y: 0, width: canvasWidth, height: canvasHeight };
  } else {
    const scale =
      fitMode === 'cover'
        ? Math.max(canvasWidth / videoWidth, canvasHeight / videoHeight)
        : Math.min(canvasWidth / videoWidth, canvasHeight / videoHeight);
    const width = Math.floor(videoWidth * scale);
    const height = Math.floor(videoHeight * scale);
    rect = {
      x: Math.floor((canvasWidth - width) / 2),
      y: Math.floor((canvasHeight - height) / 2),
      width,
      height,
    };
  }
  return {
    ...rect,
    width: rect.width % 2 === 1 ? rect.width - 1 : rect.width,
    height: rect.height % 2 === 1 ? rect.height - 1 : rect.height,
  };
}

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

// One frame: black, then the picture (when there is one) in its fit-mode rectangle. Shared by
// the page's own drawing and the drawing worker, so both letterbox alike.
export function paintLetterbox(
  context: Context2D,
  picture: { source: CanvasImageSource; width: number; height: number } | null,
  fitMode: string,
): void {
  const { width, height } = context.canvas;
  context.fillStyle = '#000';
  context.fillRect(0, 0, width, height);
  if (picture === null || picture.width <= 0 || picture.height <= 0) {
    return;
  }
  const rect = fitRect(fitMode, picture.width, picture.height, width, height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'medium';
  context.drawImage(picture.source, rect.x, rect.y, rect.width, rect.height);
}
