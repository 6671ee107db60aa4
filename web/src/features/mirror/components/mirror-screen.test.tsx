import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import {
  MirrorScreen,
  panelFor,
  type MirrorScreenProps,
} from '@/features/mirror/components/mirror-screen';
import { installFakeBridge } from '@/testing/fake-bridge';

describe('MirrorScreen', () => {
  it.each([
    ['native_webrtc', 'native_webrtc'],
    ['webview_webrtc', 'webview_webrtc'],
    ['rtsp', 'rtsp'],
    ['direct', 'direct'],
    ['webrtc', 'direct'],
    ['', 'direct'],
  ])('shows the %s protocol in the %s panel', (protocol, panel) => {
    expect(panelFor(protocol)).toBe(panel);
  });

  const props = (overrides: Partial<MirrorScreenProps>): MirrorScreenProps => ({
    isStreaming: false,
    connectedDevice: null,
    signalingAddress: '',
    peerConnectionState: 'new',
    currentFps: null,
    preferredProtocol: 'direct',
    activeProtocol: 'direct',
    isNativeSmokeTesting: false,
    rtspRuntimeStats: null,
    rtspSenderState: null,
    rtspStartupStages: [],
    pontiroNetworkWarning: null,
    sources: [],
    selectedSourceId: '',
    isWebRtcStartBlocked: false,
    webRtcStartBlockMessage: '',
    activeEncoder: '',
    runtimeDebugEnabled: false,
    legacyAndroidTvSupported: true,
    onStartNativeWebRtc: vi.fn(),
    onStartWebViewWebRtc: vi.fn(),
    onUpdateFitMode: vi.fn(),
    onStartRtsp: vi.fn(),
    onStartDirect: vi.fn(),
    onSmokeTestNativeRtsp: vi.fn(),
    onStop: vi.fn(),
    onRelaunch: vi.fn(),
    onOpenConnectModal: vi.fn(),
    onUpdateSelectedSourceId: vi.fn(),
    onRefreshSources: vi.fn(),
    ...overrides,
  });

  it('picks the running protocol while streaming and the preferred one otherwise', () => {
    installFakeBridge()
      .fail('assess_cast_network', 'none')
      .fail('get_network_adapters', 'none')
      .fail('plugin:store|load', 'none');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const view = render(
      <MirrorScreen
        {...props({ preferredProtocol: 'webview_webrtc', activeProtocol: 'direct' })}
      />,
    );
    expect(screen.getByRole('heading', { name: '镜像投屏' })).toBeInTheDocument();
    expect(screen.getByText('将您的屏幕或窗口实时投放到大屏设备')).toBeInTheDocument();
    expect(view.container.querySelector('[data-variant="webview_webrtc"]')).not.toBeNull();
    view.rerender(
      <MirrorScreen
        {...props({
          isStreaming: true,
          preferredProtocol: 'webview_webrtc',
          activeProtocol: 'direct',
        })}
      />,
    );
    expect(screen.getByText('正在投屏到')).toBeInTheDocument();
    vi.restoreAllMocks();
  });
});
