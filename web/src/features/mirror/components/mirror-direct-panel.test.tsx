import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  MirrorDirectPanel,
  type MirrorDirectPanelProps,
} from '@/features/mirror/components/mirror-direct-panel';
import { videoSource as source } from '@/features/mirror/testing/video-source';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { CastNetworkAssessment } from '@/features/mirror/types/probe';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge } from '@/testing/fake-bridge';

const device: DeviceRecord = {
  id: 'remote-192.168.1.9:52358',
  name: '客厅',
  ip: '192.168.1.9:52358',
  model: 'X5',
  status: 'online',
  deviceId: null,
  raw: {},
};

// A back end with a network assessment and a key-value store holding `stored`.
function backend(assessment: CastNetworkAssessment, stored?: Record<string, unknown>) {
  const saved: Record<string, unknown>[] = [];
  const bridge = installFakeBridge()
    .answer('assess_cast_network', assessment)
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
  return { bridge, saved, last: () => saved[saved.length - 1] };
}

function renderPanel(overrides: Partial<MirrorDirectPanelProps> = {}) {
  const props: MirrorDirectPanelProps = {
    isStreaming: false,
    connectedDevice: device,
    currentFps: null,
    pontiroNetworkWarning: null,
    sources: [source('monitor-0'), source('window-5')],
    selectedSourceId: 'monitor-0',
    onStartDirect: vi.fn(),
    onUpdateFitMode: vi.fn(),
    onStop: vi.fn(),
    onRelaunch: vi.fn(),
    onOpenConnectModal: vi.fn(),
    onUpdateSelectedSourceId: vi.fn(),
    onRefreshSources: vi.fn(),
    ...overrides,
  };
  const view = render(<MirrorDirectPanel {...props} />);
  return {
    props,
    rerender: (next: Partial<MirrorDirectPanelProps>) =>
      view.rerender(<MirrorDirectPanel {...props} {...next} />),
  };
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

const chosen = (group: string) =>
  within(screen.getByRole('radiogroup', { name: group }))
    .getAllByRole('radio')
    .find((radio) => radio.getAttribute('aria-checked') === 'true')
    ?.querySelector('.direct-choice-label')?.textContent;

const toasts = () => toastStore.get().map((toast) => toast.text);

beforeEach(() => {
  vi.useFakeTimers();
  toastStore.set([]);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('MirrorDirectPanel settings', () => {
  it('loads a stored record without a mode as "game" on a wired network', async () => {
    const { bridge } = backend(
      { adapter_type: 'ethernet' },
      { resolution: '1920x1080', fps: 60, bitrate: 12000 },
    );
    renderPanel();
    await settle();
    expect(bridge.callsOf('assess_cast_network')).toEqual([{ targetIp: '192.168.1.9' }]);
    expect(chosen('模式选择')).toBe('游戏');
  });

  it('applies the class preset of a chosen mode and saves it with its profile', async () => {
    // Wired computer, television on 2.4 GHz: the 2.4 GHz table.
    const { saved, last } = backend({ adapter_type: 'ethernet', tv_infra_freq: 2437 });
    renderPanel();
    await settle();
    expect(saved).toEqual([]);
    choose('模式选择', '办公');
    await settle();
    expect(last()).toMatchObject({
      mode: 'office',
      resolution: '1280x720',
      fps: 20,
      bitrate: 2000,
      profile: 'motion',
    });
    choose('模式选择', '影视');
    await settle();
    expect(last()).toMatchObject({ mode: 'movie', resolution: '1280x720', fps: 25, bitrate: 2000 });
    expect(Object.keys(last()!).sort()).toEqual([
      'audio',
      'bitrate',
      'captureMode',
      'encoder',
      'fitMode',
      'fps',
      'mode',
      'profile',
      'resolution',
    ]);
  });

  it('re-applies the preset when the television changes, but not in custom mode', async () => {
    const { bridge, last } = backend({ adapter_type: 'ethernet' }, { mode: 'movie' });
    const { rerender } = renderPanel();
    await settle();
    bridge.answer('assess_cast_network', { adapter_type: 'ethernet', tv_infra_freq: 5180 });
    rerender({ connectedDevice: { ...device, ip: '192.168.1.10:52358' } });
    await settle();
    expect(bridge.callsOf('assess_cast_network')).toEqual([
      { targetIp: '192.168.1.9' },
      { targetIp: '192.168.1.10' },
    ]);
    expect(last()).toMatchObject({
      mode: 'movie',
      resolution: '1920x1080',
      fps: 25,
      bitrate: 5000,
    });
  });

  it('loads the record even when the television changes while it is being read', async () => {
    const { bridge } = backend({ adapter_type: 'ethernet' });
    let release: (value: unknown) => void = () => undefined;
    bridge.handle('plugin:store|get', () => new Promise((resolve) => (release = resolve)));
    const { rerender } = renderPanel();
    await settle();
    rerender({ connectedDevice: { ...device, ip: '192.168.1.10:52358' } });
    await settle();
    await act(async () => release({ value: { mode: 'office' }, exists: true }));
    expect(document.querySelector('.mirror-direct-panel')).toHaveAttribute('data-loaded', 'true');
    expect(chosen('模式选择')).toBe('办公');
  });

  it('runs 4K at 30 fps and refuses other frame rates there', async () => {
    const { last } = backend(
      { adapter_type: 'ethernet' },
      { mode: 'custom', fps: 60, bitrate: 8000 },
    );
    renderPanel();
    await settle();
    choose('投屏质量', '4K');
    await settle();
    expect(last()).toMatchObject({ resolution: '3840x2160', fps: 30 });
    expect(screen.getByText('当前是 4K 低码率组合，主观清晰度通常会较低。')).toBeInTheDocument();
    choose('帧率选择', '60 FPS');
    expect(toasts()).toContain('4K 模式下无法调整帧率');
    expect(chosen('帧率选择')).toBe('30 FPS');
  });

  it('"auto" capture forces x264 and moves a selected window to the first screen', async () => {
    const { last } = backend(
      { adapter_type: 'ethernet' },
      { mode: 'movie', captureMode: 'd3d11', encoder: 'mfh264enc' },
    );
    const { props } = renderPanel({ selectedSourceId: 'window-5' });
    await settle();
    expect(chosen('视频编码器')).toBe('硬编 (Media Foundation)');
    expect(props.onUpdateSelectedSourceId).not.toHaveBeenCalled();
    choose('采集方式', '兼容模式');
    await settle();
    expect(last()).toMatchObject({ captureMode: 'auto', encoder: 'x264enc' });
    expect(props.onUpdateSelectedSourceId).toHaveBeenLastCalledWith('monitor-0');
    choose('视频编码器', '硬编');
    await settle();
    expect(chosen('视频编码器')).toBe('软编 (x264)');
  });

  it('keeps the initial values when the assessment fails', async () => {
    const { bridge } = backend({});
    bridge.fail('assess_cast_network', 'no route');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    renderPanel();
    await settle();
    expect(document.querySelector('.mirror-direct-panel')).toHaveAttribute(
      'data-network-class',
      'unknown',
    );
    warn.mockRestore();
  });
});

describe('MirrorDirectPanel start and running view', () => {
  it('asks for a device first', async () => {
    backend({ adapter_type: 'ethernet' });
    const { props } = renderPanel({ connectedDevice: null });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '开始投屏' }));
    expect(toasts()).toContain('请先连接设备');
    expect(props.onOpenConnectModal).toHaveBeenCalled();
    expect(screen.queryByRole('dialog', { name: '选择屏幕' })).toBeNull();
  });

  it('refreshes the picker every 2 s while open and starts with the panel settings', async () => {
    backend({ adapter_type: 'ethernet' }, { mode: 'game', audio: false, fitMode: 'cover' });
    const { props } = renderPanel();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '开始投屏' }));
    expect(props.onRefreshSources).toHaveBeenCalledTimes(1);
    const picker = screen.getByRole('dialog', { name: '选择屏幕' });
    // Only screens under "auto" capture.
    expect(
      within(picker)
        .getAllByRole('listitem')
        .map((tile) => tile.getAttribute('aria-label')),
    ).toEqual(['monitor-0']);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1999);
    });
    expect(props.onRefreshSources).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4001);
    });
    expect(props.onRefreshSources).toHaveBeenCalledTimes(4);
    fireEvent.click(within(picker).getByRole('button', { name: '确认投屏' }));
    expect(props.onStartDirect).toHaveBeenCalledWith({
      resolution: '1920x1080',
      fps: 60,
      bitrate: 12000,
      audio: false,
      fitMode: 'cover',
      mode: 'game',
      captureMode: 'auto',
      encoder: 'x264enc',
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(props.onRefreshSources).toHaveBeenCalledTimes(4);
  });

  it('shows the running view: fit changes go up, settings are locked', async () => {
    const { last } = backend({ adapter_type: 'ethernet' }, { mode: 'movie' });
    const { props } = renderPanel({
      isStreaming: true,
      currentFps: 24,
      pontiroNetworkWarning: {
        session_id: 1,
        channel: 'video',
        host: '192.168.1.9',
        port: 27183,
        message: 'video channel timed out 3 times',
        error_kind: 'timeout',
        consecutive_timeouts: 3,
      },
    });
    await settle();
    expect(screen.getByText('正在投屏到 客厅')).toBeInTheDocument();
    expect(screen.getByText('24fps')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('点击查看网络拦截详情'));
    expect(screen.getByRole('note')).toHaveTextContent('video channel timed out 3 times');
    choose('显示方式', '全屏拉伸');
    await settle();
    expect(props.onUpdateFitMode).toHaveBeenCalledWith('fill');
    expect(last()).toMatchObject({ fitMode: 'fill' });
    choose('模式选择', '游戏');
    expect(toasts()).toContain('改变设置需要先停止投屏，再重新开始');
    expect(chosen('模式选择')).toBe('影视');
    fireEvent.click(screen.getByRole('button', { name: '重新拉起' }));
    fireEvent.click(screen.getByRole('button', { name: '停止投屏' }));
    expect(props.onRelaunch).toHaveBeenCalled();
    expect(props.onStop).toHaveBeenCalled();
  });
});
