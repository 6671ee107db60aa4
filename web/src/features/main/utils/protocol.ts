// The preferred mirroring protocol after normalisation.

export type MirrorProtocol = 'webview_webrtc' | 'direct';

export function platformDefaultProtocol(isMac: boolean): MirrorProtocol {
  return isMac ? 'webview_webrtc' : 'direct';
}

export function normaliseProtocol(value: unknown, isMac: boolean): MirrorProtocol {
  switch (value) {
    case 'webview_webrtc':
    case 'native_webrtc':
    case 'webrtc':
      return 'webview_webrtc';
    case 'direct':
    case 'rtsp':
      return isMac ? 'webview_webrtc' : 'direct';
    default:
      return platformDefaultProtocol(isMac);
  }
}
