import { describe, expect, it } from 'vitest';

import { normaliseProtocol } from '@/lib/mirror-protocol';

describe('protocol rule', () => {
  it.each([
    ['direct', 'direct', 'webview_webrtc'],
    ['webview_webrtc', 'webview_webrtc', 'webview_webrtc'],
    ['native_webrtc', 'webview_webrtc', 'webview_webrtc'],
    ['webrtc', 'webview_webrtc', 'webview_webrtc'],
    ['rtsp', 'direct', 'direct'],
    [undefined, 'direct', 'webview_webrtc'],
    ['bogus', 'direct', 'webview_webrtc'],
    [42, 'direct', 'webview_webrtc'],
  ])('%j gives %s on Windows and %s on a Mac', (value, windows, mac) => {
    expect(normaliseProtocol(value, false)).toBe(windows);
    expect(normaliseProtocol(value, true)).toBe(mac);
  });
});
