// The service address as a QR code: 140 px, error correction H, black on white.

import QRCode from 'qrcode';
import { useEffect, useRef } from 'react';

export function MediaLibraryQr({ text }: { text: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (canvas.current === null) {
      return;
    }
    QRCode.toCanvas(canvas.current, text, {
      width: 140,
      errorCorrectionLevel: 'H',
      color: { dark: '#000000', light: '#ffffff' },
    }).catch((error: unknown) => console.error('QR code failed:', String(error)));
  }, [text]);
  return <canvas ref={canvas} className="media-qr" aria-label="服务地址二维码" />;
}
