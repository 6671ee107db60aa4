import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  MirrorWebRtcPanel,
  MirrorWebViewWebRtcPanel,
  type MirrorWebRtcPanelProps,
} from '@/features/mirror/components/mirror-webrtc-panel';
import { videoSource as source } from '@/features/mirror/testing/video-source';
import type { DeviceRecord } from '@/features/mirror/types/device';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge } from '@/testing/fake-bridge';

const device: DeviceRecord = {
  id: 'tv',
  name: '客厅',
  ip: '192.168.1.9',
  model: 'X5',
  status: 'online',
  deviceId: null,
  raw: {},
};

// A wired computer and a store holding `stored` by key.
function backend(stored: Record<string, unknown> = {}) {
  const saved: { key: string; value: Record<string, unknown> }[] = [];
  const reads: string[] = [];
  installFakeBridge()
    .answer('get_network_adapters', [
      {
        id: 'e',
        name: 'eth0',
        type: 'ethernet',
        ip: '',
        mac: 'aa:bb:cc:dd:ee:ff',
        status: 'connected',
      },
    ])
    .answer('log_message', null)
    .answer('plugin:store|load', null)
    .answer('plugin:store|save', null)
    .handle('plugin:store|get', (args) => {
      reads.push(String(args.key));
      const value = stored[String(args.key)];
      return value === undefined ? { value: null, exists: false } : { value, exists: true };
    })
    .handle('plugin:store|set', (args) => {
      saved.push({ key: String(args.key), value: args.value as Record<string, unknown> });
      return null;
    });
  return { saved, reads };
}

const events = () => ({
  onStartWebRtc: vi.fn(),
  onUpdateFitMode: vi.fn(),
  onStop: vi.fn(),
  onRelaunch: vi.fn(),
  onOpenConnectModal: vi.fn(),
  onUpdateSelectedSourceId: vi.fn(),
  onRefreshSources: vi.fn(),
});

function props(overrides: Partial<MirrorWebRtcPanelProps> = {}): MirrorWebRtcPanelProps {
  return {
    isStreaming: false,
    connectedDevice: device,
    signalingAddress: '',
    peerConnectionState: 'new',
    sources: [source('monitor-0'), source('window-5')],
    selectedSourceId: 'monitor-0',
    isStartBlocked: false,
    startBlockedReason: '',
    activeEncoder: '',
    runtimeDebugEnabled: false,
    legacyAndroidTvSupported: true,
    ...events(),
    ...overrides,
  };
}

const loaded = async (container: HTMLElement) => {
  await vi.waitFor(() => expect(container.querySelector('[data-loaded="true"]')).not.toBeNull());
};

const toasts = () => toastStore.get().map((item) => `${item.kind}:${item.text}`);

beforeEach(() => {
  toastStore.set([]);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the WebRTC panels', () => {
  it.each([
    [
      'native',
      'native_webrtc',
      { mirror_webrtc_settings: { mode: 'custom', resolution: '854x480', fps: 20, bitrate: 1000 } },
      ['mirror_native_webrtc_settings', 'mirror_webrtc_settings'],
      'mirror_native_webrtc_settings',
      '854x480',
    ],
    [
      'webview',
      'webview_webrtc',
      { mirror_webrtc_settings: { mode: 'custom', resolution: '854x480' } },
      ['mirror_webview_webrtc_settings'],
      'mirror_webview_webrtc_settings',
      '1920x1080',
    ],
  ] as const)(
    'the %s variant reads its keys and saves under its own',
    async (_, variant, stored, keys, key, resolution) => {
      const { saved, reads } = backend(stored);
      const view = render(<MirrorWebRtcPanel {...props({ variant })} />);
      await loaded(view.container);
      expect(reads.filter((name) => name !== 'settings')).toEqual(keys);
      // Only the native variant takes the older key's custom record in.
      expect(screen.queryByRole('radiogroup', { name: '投屏质量' }) !== null).toBe(
        resolution === '854x480',
      );
      fireEvent.click(screen.getByRole('radio', { name: /^办公/ }));
      await vi.waitFor(() =>
        expect(saved[saved.length - 1]).toMatchObject({
          key,
          value: { mode: 'office', gameMode: false, resolution: '1920x1080', fps: 20 },
        }),
      );
    },
  );

  it('the webview variant starts at once with its request; 4K warns twice below 15 Mbps', async () => {
    backend({
      mirror_webview_webrtc_settings: {
        mode: 'custom',
        resolution: '3840x2160',
        fps: 60,
        bitrate: 10000,
      },
    });
    const onStartWebViewWebRtc = vi.fn();
    const handlers = props();
    const view = render(
      <MirrorWebViewWebRtcPanel {...handlers} onStartWebViewWebRtc={onStartWebViewWebRtc} />,
    );
    await loaded(view.container);
    fireEvent.click(screen.getByRole('button', { name: '开始投屏' }));
    expect(onStartWebViewWebRtc).toHaveBeenCalledWith({
      resolution: '3840x2160',
      fps: 30,
      audio: true,
      bitrate: 10000,
      useNative: false,
      fitMode: 'contain',
      mode: 'custom',
      encoderPreference: 'auto',
    });
    expect(toasts()).toEqual([
      'warning:4K 模式已锁定为 30fps，且仅支持 16:9 窗口投屏',
      'warning:4K 建议至少 15Mbps，否则主观清晰度通常不如 1080P',
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(handlers.onStartWebRtc).not.toHaveBeenCalled();
    expect(screen.queryByRole('switch', { name: '投屏声音' })).toBeNull();
    expect(screen.queryByRole('radiogroup', { name: '编码器' })).toBeNull();
    // At 4K the frame rates are locked.
    fireEvent.click(screen.getByRole('radio', { name: /^60 FPS/ }));
    expect(toasts()).toContain('warning:4K 模式下无法调整帧率');
  });

  it('the native variant picks a source first and starts game mode natively', async () => {
    backend({ mirror_native_webrtc_settings: { gameMode: true } });
    const handlers = props({ runtimeDebugEnabled: true, activeEncoder: 'x264enc' });
    const view = render(<MirrorWebRtcPanel {...handlers} />);
    await loaded(view.container);
    expect(screen.getByText('当前自动选择：软件编码 (x264enc)。')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '开始投屏' }));
    expect(handlers.onStartWebRtc).not.toHaveBeenCalled();
    expect(handlers.onRefreshSources).toHaveBeenCalled();
    const picker = screen.getByRole('dialog', { name: '选择投屏内容' });
    fireEvent.click(picker.querySelector('button.primary')!);
    expect(handlers.onStartWebRtc).toHaveBeenCalledWith(
      expect.objectContaining({
        mode: 'game',
        useNative: true,
        resolution: '1920x1080',
        fps: 60,
        bitrate: 12000,
      }),
    );
  });

  it.each([
    [
      'held back',
      {
        isStartBlocked: true,
        startBlockedReason: '正在等待本地管道和电视端退出，请稍后再重新投屏',
      },
      'warning:正在等待本地管道和电视端退出，请稍后再重新投屏',
      '暂不可投屏',
    ],
    [
      'held back without a reason',
      { isStartBlocked: true },
      'warning:投屏状态仍在重置，请稍后再试',
      '暂不可投屏',
    ],
    ['without a television', { connectedDevice: null }, 'warning:请先连接设备', '开始投屏'],
  ])('a start %s is refused', async (_, overrides, warning, label) => {
    backend();
    const handlers = props({ variant: 'webview_webrtc', ...overrides });
    const view = render(<MirrorWebRtcPanel {...handlers} />);
    await loaded(view.container);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(toasts()).toEqual([warning]);
    expect(handlers.onStartWebRtc).not.toHaveBeenCalled();
  });

  it('while running shows the chosen figures and the address, and hands on fit changes', async () => {
    backend();
    const handlers = props({ variant: 'webview_webrtc' });
    const view = render(<MirrorWebRtcPanel {...handlers} />);
    await loaded(view.container);
    fireEvent.click(screen.getByRole('button', { name: '开始投屏' }));
    view.rerender(
      <MirrorWebRtcPanel
        {...handlers}
        isStreaming
        peerConnectionState="failed"
        signalingAddress="ws://192.168.1.20:18296/ws/room"
      />,
    );
    expect(screen.getByText('若电视端断开，可尝试重新拉起')).toBeInTheDocument();
    expect(screen.getByText('1080P')).toBeInTheDocument();
    expect(screen.getByText('25fps')).toBeInTheDocument();
    expect(screen.getByText('ws://192.168.1.20:18296/ws/room')).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole('radio', { name: /^裁切铺满/ }));
    });
    expect(handlers.onUpdateFitMode).toHaveBeenCalledWith('cover');
    fireEvent.click(screen.getByRole('button', { name: '停止投屏' }));
    expect(handlers.onStop).toHaveBeenCalled();
  });
});
