// The mirroring protocol rule: a stored or chosen value becomes the protocol that the mirroring
// view shows while idle. Shared by the settings dialog and the mirroring orchestration.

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
      return isMac ? 'webview_webrtc' : 'direct';
    case 'rtsp':
      // RTSP has no panel of its own: it always lands on the direct panel, on a Mac too.
      return 'direct';
    default:
      return platformDefaultProtocol(isMac);
  }
}
