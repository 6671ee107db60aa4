import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import type { VideoSource } from '@/features/mirror/types/source';
import {
  enterStopping,
  gateText,
  isGateClosed,
  isSourceUsable,
  openGate,
  resetGate,
  sourceSignature,
  startCooldown,
} from '@/features/mirror/webrtc/gate';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const source = (id: string, type: string, width: number | null, height: number | null) =>
  ({ id, name: id, type, thumbnail: null, app_icon: null, width, height }) as VideoSource;

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  resetMirrorStoreForTests();
  resetGate();
  bridge = installFakeBridge().answer('get_video_sources', [
    source('monitor-0', 'monitor', 1920, 1080),
  ]);
  bridge.answer('get_thumbnail', null);
});

afterEach(() => {
  resetGate();
  vi.useRealTimers();
});

const gate = () => mirrorStore.get();

describe('the start gate', () => {
  it('closes while stopping, counts the cool-down down in whole seconds, then checks the source', async () => {
    patchMirror({ selectedSourceId: 'monitor-0' });
    enterStopping();
    expect(isGateClosed(gate())).toBe(true);
    expect(gateText(gate())).toBe('正在等待本地管道和电视端退出，请稍后再重新投屏');
    startCooldown();
    expect(gateText(gate())).toBe('正在重置投屏状态，约 2 秒后开始校验投屏源');
    await vi.advanceTimersByTimeAsync(1000);
    expect(gateText(gate())).toBe('正在重置投屏状态，约 1 秒后开始校验投屏源');
    await vi.advanceTimersByTimeAsync(750);
    expect(gateText(gate())).toBe('正在重置投屏状态，约 1 秒后开始校验投屏源');
    expect(bridge.callsOf('get_video_sources')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(bridge.callsOf('get_video_sources')).toHaveLength(1);
    expect(gate().startGatePhase).toBe('idle');
    expect(isGateClosed(gate())).toBe(false);
    expect(gateText(gate())).toBe('');
  });

  it('stays closed on an unusable source and opens once a later check passes', async () => {
    bridge.answer('get_video_sources', [source('window-7', 'window', 120, 80)]);
    patchMirror({ selectedSourceId: 'window-7' });
    startCooldown();
    await vi.advanceTimersByTimeAsync(2250);
    expect(gate().startGatePhase).toBe('source_invalid');
    expect(gateText(gate())).toBe('当前投屏源还未恢复稳定，请刷新并重新选择投屏源后再试');
    // The list changing size triggers the check again.
    patchMirror({ sources: [source('window-7', 'window', 640, 480)] });
    await vi.advanceTimersByTimeAsync(0);
    expect(gate().startGatePhase).toBe('idle');
  });

  it('lets a refresh that outlived a newer phase change decide nothing', async () => {
    let answer: (list: VideoSource[]) => void = () => undefined;
    bridge.handle('get_video_sources', () => new Promise((resolve) => (answer = resolve)));
    patchMirror({ selectedSourceId: 'monitor-0' });
    startCooldown();
    await vi.advanceTimersByTimeAsync(2250);
    enterStopping();
    answer([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(gate().startGatePhase).toBe('stopping');
    openGate();
    expect(isGateClosed(gate())).toBe(false);
  });

  it.each([
    ['a screen', source('monitor-0', 'monitor', 1920, 1080), true],
    ['a small window', source('window-1', 'window', 159, 90), false],
    ['a window at the limit', source('window-1', 'window', 160, 90), true],
    ['a screen of unknown size', source('monitor-1', 'monitor', null, 1080), false],
    ['a zero-size screen', source('monitor-1', 'monitor', 0, 0), false],
    ['nothing selected', undefined, false],
  ])('judges %s', (_, candidate, usable) => {
    expect(isSourceUsable(candidate)).toBe(usable);
  });

  it('signs a list by ids and sizes', () => {
    expect(
      sourceSignature([
        source('monitor-0', 'monitor', 1920, 1080),
        source('window-9', 'window', null, null),
      ]),
    ).toBe('monitor-0:1920x1080|window-9:0x0');
  });
});
