import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  MirrorRtspPanel,
  shownFps,
  shownResolution,
  statusLine,
  type MirrorRtspPanelProps,
} from '@/features/mirror/components/mirror-rtsp-panel';
import { adapterTier, type AdapterWithBand } from '@/features/mirror/rtsp/network-tier';
import type { RtspRuntimeStats } from '@/features/mirror/rtsp/records';
import { videoSource as source } from '@/features/mirror/testing/video-source';
import type { DeviceRecord } from '@/features/mirror/types/device';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge } from '@/testing/fake-bridge';

const device: DeviceRecord = {
  id: 'remote-192.168.1.9',
  name: '客厅',
  ip: '192.168.1.9',
  model: 'X5',
  status: 'online',
  deviceId: null,
  raw: {},
};

const adapter = (type: string, extra: Partial<AdapterWithBand> = {}): AdapterWithBand => ({
  id: type,
  name: type,
  type,
  ip: '192.168.1.20',
  mac: '00:11:22:33:44:55',
  status: 'connected',
  ...extra,
});

function backend(adapters: AdapterWithBand[] | string, stored?: Record<string, unknown>) {
  const saved: Record<string, unknown>[] = [];
  const bridge = installFakeBridge()
    .answer('plugin:store|load', null)
    .answer('plugin:store|save', null)
    .handle('plugin:store|get', (args) =>
      args.key === 'mirror_rtsp_settings' && stored !== undefined
        ? { value: stored, exists: true }
        : { value: null, exists: false },
    )
    .handle('plugin:store|set', (args) => {
      if (args.key === 'mirror_rtsp_settings') {
        saved.push(args.value as Record<string, unknown>);
      }
      return null;
    });
  if (typeof adapters === 'string') {
    bridge.fail('get_network_adapters', adapters);
  } else {
    bridge.answer('get_network_adapters', adapters);
  }
  return { bridge, saved, last: () => saved[saved.length - 1] };
}

function renderPanel(overrides: Partial<MirrorRtspPanelProps> = {}) {
  const props: MirrorRtspPanelProps = {
    isStreaming: false,
    connectedDevice: device,
    currentFps: null,
    isNativeSmokeTesting: false,
    rtspRuntimeStats: null,
    rtspSenderState: null,
    rtspStartupStages: [],
    sources: [source('monitor-0'), source('window-5'), source('monitor-1')],
    selectedSourceId: 'monitor-0',
    onStartRtsp: vi.fn(),
    onSmokeTestNativeRtsp: vi.fn(),
    onStop: vi.fn(),
    onRelaunch: vi.fn(),
    onOpenConnectModal: vi.fn(),
    onUpdateSelectedSourceId: vi.fn(),
    onRefreshSources: vi.fn(),
    ...overrides,
  };
  render(<MirrorRtspPanel {...props} />);
  return props;
}

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

const choose = (group: string, label: string) =>
  fireEvent.click(
    within(screen.getByRole('radiogroup', { name: group })).getByRole('radio', {
      name: new RegExp(`^${label}`),
    }),
  );

const toasts = () => toastStore.get().map((toast) => toast.text);

beforeEach(() => {
  vi.useFakeTimers();
  toastStore.set([]);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('network tier', () => {
  it.each([
    ['a connected ethernet adapter', [adapter('wifi'), adapter('ethernet')], 'wired'],
    ['connected 2.4 GHz Wi-Fi', [adapter('wifi', { wifi_band: '2.4g' })], 'wifi_24g'],
    ['connected 5 GHz Wi-Fi', [adapter('wifi', { wifi_band: '5g' })], 'wifi_5g'],
    ['Wi-Fi of unknown band', [adapter('wifi')], 'wifi'],
    [
      'connected Wi-Fi before a disconnected ethernet',
      [adapter('ethernet', { status: 'disconnected' }), adapter('wifi', { wifi_band: '5g' })],
      'wifi_5g',
    ],
    [
      'nothing connected: ethernet hardware with a real MAC',
      [
        adapter('wifi', { status: 'disconnected' }),
        adapter('ethernet', { status: 'disconnected' }),
      ],
      'wired',
    ],
    [
      'nothing connected and no real MAC',
      [adapter('ethernet', { status: 'disconnected', mac: '00:00:00:00:00:00' })],
      'unknown',
    ],
    ['no adapters', [], 'unknown'],
  ])('%s', (_name, adapters, tier) => {
    expect(adapterTier(adapters)).toBe(tier);
  });
});

describe('MirrorRtspPanel settings', () => {
  it('applies the tier preset of the stored mode, whatever values were stored', async () => {
    backend([adapter('wifi', { wifi_band: '5g' })], {
      mode: 'movie',
      resolution: '854x480',
      fps: 60,
      bitrate: 1000,
    });
    const props = renderPanel();
    await settle();
    expect(document.querySelector('.mirror-rtsp-panel')).toHaveAttribute('data-tier', 'wifi_5g');
    fireEvent.click(screen.getByRole('button', { name: /开始投屏/ }));
    fireEvent.click(screen.getByRole('button', { name: /确认投屏/ }));
    expect(props.onStartRtsp).toHaveBeenCalledWith({
      resolution: '1920x1080',
      fps: 25,
      bitrate: 5000,
      audio: true,
      profile: 'compatible',
      fitMode: 'contain',
    });
  });

  it.each([
    [
      'values of a preset give its mode',
      { resolution: '1280x720', fps: 60, bitrate: 8000 },
      '游戏',
    ],
    [
      'values of no preset give custom',
      { resolution: '854x480', fps: 20, bitrate: 1000 },
      '自定义',
    ],
  ])('a stored record without a known mode: %s', async (_name, stored, mode) => {
    backend([adapter('wifi')], { ...stored, mode: 'turbo' });
    renderPanel();
    await settle();
    const checked = within(screen.getByRole('radiogroup', { name: '模式选择' }))
      .getAllByRole('radio')
      .find((radio) => radio.getAttribute('aria-checked') === 'true');
    expect(checked).toHaveAccessibleName(new RegExp(`^${mode}`));
  });

  it('a failed adapter query gives the unknown tier; a failed read the movie preset', async () => {
    const { bridge } = backend('no adapters');
    bridge.fail('plugin:store|get', 'store broken');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const props = renderPanel();
    await settle();
    expect(document.querySelector('.mirror-rtsp-panel')).toHaveAttribute('data-tier', 'unknown');
    fireEvent.click(screen.getByRole('button', { name: /开始投屏/ }));
    fireEvent.click(screen.getByRole('button', { name: /确认投屏/ }));
    expect(props.onStartRtsp).toHaveBeenCalledWith(
      expect.objectContaining({ resolution: '1280x720', fps: 25, bitrate: 5000 }),
    );
  });

  it('4K runs at 30 fps, refuses other rates and warns, yet starts, under 15 Mbps', async () => {
    const { last } = backend([adapter('ethernet')], { mode: 'custom', fps: 60, bitrate: 8000 });
    const props = renderPanel();
    await settle();
    choose('投屏质量', '4K');
    await settle();
    expect(last()).toMatchObject({ resolution: '3840x2160', fps: 30, bitrate: 8000 });
    expect(screen.getByText('当前是 4K 低码率组合，主观清晰度通常会较低。')).toBeInTheDocument();
    choose('帧率选择', '60 FPS');
    expect(toasts()).toContain('4K 模式下无法调整帧率');
    fireEvent.click(screen.getByRole('button', { name: /开始投屏/ }));
    fireEvent.click(screen.getByRole('button', { name: /确认投屏/ }));
    expect(toasts()).toContain('4K 建议至少 15Mbps，否则主观清晰度通常会有所降低');
    expect(props.onStartRtsp).toHaveBeenCalledWith(
      expect.objectContaining({ resolution: '3840x2160', fps: 30, bitrate: 8000 }),
    );
  });

  it('saves every change with its profile', async () => {
    const { last } = backend([adapter('wifi', { wifi_band: '2.4g' })], { mode: 'movie' });
    renderPanel();
    await settle();
    choose('模式选择', '游戏');
    await settle();
    expect(last()).toMatchObject({
      mode: 'game',
      resolution: '1280x720',
      fps: 30,
      bitrate: 3000,
      profile: 'motion',
    });
    choose('缩放模式', '全屏拉伸');
    await settle();
    expect(last()).toMatchObject({ fitMode: 'fill' });
  });
});

describe('MirrorRtspPanel starting', () => {
  it('without a device warns and asks for the dialog', async () => {
    backend([]);
    const props = renderPanel({ connectedDevice: null });
    await settle();
    expect(screen.getByText('请先连接设备')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /开始投屏/ }));
    expect(toasts()).toContain('请先连接设备');
    expect(props.onOpenConnectModal).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('the picker lists monitors only and refreshes every 2 s until it closes', async () => {
    backend([]);
    const props = renderPanel({ selectedSourceId: 'window-5' });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /开始投屏/ }));
    const tiles = within(screen.getByRole('list', { name: '投屏源' })).getAllByRole('listitem');
    expect(tiles.map((tile) => tile.getAttribute('aria-label'))).toEqual([
      'monitor-0',
      'monitor-1',
    ]);
    expect(screen.getByRole('button', { name: /确认投屏/ })).toBeDisabled();
    expect(props.onRefreshSources).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(props.onRefreshSources).toHaveBeenCalledTimes(3);
    fireEvent.click(screen.getByRole('button', { name: /取消/ }));
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(props.onRefreshSources).toHaveBeenCalledTimes(3);
  });

  it('a double click on a monitor starts with it', async () => {
    backend([]);
    const props = renderPanel();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /开始投屏/ }));
    fireEvent.doubleClick(screen.getByRole('listitem', { name: 'monitor-1' }));
    expect(props.onUpdateSelectedSourceId).toHaveBeenCalledWith('monitor-1');
    expect(props.onStartRtsp).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers the capture self-test only on macOS', async () => {
    backend([]);
    renderPanel();
    await settle();
    expect(screen.queryByRole('button', { name: '原生采集试运行' })).toBeNull();
  });

  it('on macOS the self-test emits the start values and the audio note shows', async () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' });
    backend([]);
    const props = renderPanel();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '原生采集试运行' }));
    // Nothing stored: the "movie" preset of the unknown tier.
    expect(props.onSmokeTestNativeRtsp).toHaveBeenCalledWith(
      expect.objectContaining({ resolution: '1280x720', fps: 25, bitrate: 5000, audio: true }),
    );
    expect(screen.getByText('当前 macOS 会直接尝试采集系统音频并与视频一起推流。')).toBeVisible();
  });
});

describe('MirrorRtspPanel self-test while it runs', () => {
  it('reads busy and cannot be pressed again', async () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' });
    backend([]);
    const props = renderPanel({ isNativeSmokeTesting: true });
    await settle();
    const busy = screen.getByRole('button', { name: '原生采集中...' });
    expect(busy).toBeDisabled();
    fireEvent.click(busy);
    expect(props.onSmokeTestNativeRtsp).not.toHaveBeenCalled();
  });
});

describe('MirrorRtspPanel running', () => {
  const stats = (patch: Partial<RtspRuntimeStats>): RtspRuntimeStats => ({
    session_id: 1,
    phase: 'streaming',
    backend: 'b',
    audio_enabled: false,
    ...patch,
  });

  it.each([
    ['failed', '投屏启动失败，请检查设备连接后重试'],
    ['recovering', '正在尝试恢复投屏会话'],
    ['streaming', '您选择的屏幕正在投放到大屏设备'],
    ['handshaking', '正在准备并通知电视端拉起播放'],
    ['preparing', '正在准备并通知电视端拉起播放'],
    ['stopped', '若电视端断开，可尝试重新拉起'],
    [undefined, '若电视端断开，可尝试重新拉起'],
  ])('status line for %s', (state, line) => {
    expect(statusLine(state)).toBe(line);
  });

  it.each([
    [stats({ video_fps: 29.97 }), 24, '30.0fps'],
    [stats({ video_fps: null }), 24, '24fps'],
    [null, null, '25fps'],
  ])('frame rate shown from %j', (given, current, shown) => {
    expect(shownFps(given, current, 25)).toBe(shown);
  });

  it('resolution from the statistics only when both sides are known', () => {
    expect(shownResolution(stats({ width: 1280, height: 720 }), '1920x1080')).toBe('1280x720');
    expect(shownResolution(stats({ width: 1280 }), '1920x1080')).toBe('1920x1080');
  });

  it('shows the last error, and a click on the settings only warns', async () => {
    const { saved } = backend([]);
    const props = renderPanel({
      isStreaming: true,
      rtspSenderState: {
        session_id: 1,
        state: 'streaming',
        backend: 'b',
        recoverable: false,
      },
      rtspRuntimeStats: stats({ last_error: 'encoder stalled' }),
    });
    await settle();
    expect(screen.getByText('投屏进行中')).toBeInTheDocument();
    expect(screen.getByText('正在投屏到 客厅')).toBeInTheDocument();
    expect(screen.getByRole('note')).toHaveTextContent('最近一次错误：encoder stalled');
    choose('模式选择', '游戏');
    await settle();
    expect(toasts()).toEqual(['改变设置需要先停止投屏，再重新开始']);
    expect(saved).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: /重新拉起/ }));
    fireEvent.click(screen.getByRole('button', { name: /停止投屏/ }));
    expect(props.onRelaunch).toHaveBeenCalledTimes(1);
    expect(props.onStop).toHaveBeenCalledTimes(1);
  });
});
