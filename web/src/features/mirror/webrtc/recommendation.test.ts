import { beforeEach, describe, expect, it } from 'vitest';

import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import type { MirrorSettings } from '@/features/mirror/types/settings';
import {
  announceLaunchSettings,
  networkPreset,
  recommendLaunchSettings,
} from '@/features/mirror/webrtc/recommendation';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const settings = (mode: string): MirrorSettings => ({
  resolution: '1920x1080',
  fps: 25,
  bitrateKbps: 15000,
  audio: true,
  mode,
  fitMode: 'cover',
  encoderPreference: 'auto',
  rtspProfile: 'compatible',
});

let bridge: FakeBridge;

beforeEach(() => {
  resetMirrorStoreForTests();
  resetMirrorLogForTests();
  toastStore.set([]);
  bridge = installFakeBridge().answer('log_message', null);
  patchMirror({
    connectedDevice: {
      id: 'tv',
      name: 'TV',
      ip: '192.168.1.50:52358',
      model: '',
      status: 'online',
      deviceId: null,
      raw: {},
    },
  });
});

const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));

describe('the network recommendation', () => {
  it.each([
    ['game', 'weak', '1280x720', 30, 3000],
    ['game', 'medium', '1280x720', 60, 5000],
    ['game', 'strong', '1920x1080', 60, 8000],
    ['office', 'weak', '1280x720', 20, 2000],
    ['office', 'medium', '1920x1080', 20, 5000],
    ['office', 'strong', '1920x1080', 20, 6000],
    ['movie', 'weak', '1280x720', 25, 2000],
    ['movie', 'medium', '1920x1080', 25, 5000],
    ['movie', 'excellent', '1920x1080', 25, 6000],
    ['anything', 'weak', '1280x720', 25, 2000],
  ])('%s on a %s network: %s at %i fps, %i kbps', (mode, tier, resolution, fps, kbps) => {
    expect(networkPreset(mode, tier)).toEqual({ resolution, fps, bitrateKbps: kbps });
  });

  it.each([
    ['webview_webrtc', 'movie', 'WebRTC 已按面板所选参数启动'],
    ['native_webrtc', 'game', 'WebRTC 已按面板所选参数启动'],
    ['rtsp', 'custom', undefined],
    ['webview_webrtc', 'custom', 'WebRTC 已按面板所选参数启动'],
  ] as const)('%s in %s mode keeps the panel settings', async (protocol, mode, reason) => {
    const launch = await recommendLaunchSettings(protocol, settings(mode));
    expect(launch).toEqual({
      ...settings(mode),
      protocol,
      recommendationApplied: false,
      ...(reason === undefined ? {} : { recommendationReason: reason }),
    });
    expect(bridge.callsOf('assess_cast_network')).toEqual([]);
  });

  it('applies the office preset of the tier, announces it and writes it back', async () => {
    bridge.answer('assess_cast_network', {
      network_tier: 'weak',
      reason: '当前通过 2.4G Wi-Fi 连接',
    });
    const launch = await recommendLaunchSettings('webview_webrtc', settings('office'));
    expect(bridge.callsOf('assess_cast_network')).toEqual([{ targetIp: '192.168.1.50' }]);
    expect(launch).toMatchObject({
      resolution: '1280x720',
      fps: 20,
      bitrateKbps: 2000,
      rtspProfile: 'motion',
      recommendationApplied: true,
      recommendationReason: '当前通过 2.4G Wi-Fi 连接',
      networkTier: 'weak',
    });
    announceLaunchSettings(launch);
    expect(logged()).toContain('[Network] 当前通过 2.4G Wi-Fi 连接 -> 1280x720 / 20fps / 2000kbps');
    expect(toastStore.get().map((item) => item.text)).toEqual([
      '检测到当前网络为弱档，已应用office模式推荐：1280x720 / 20fps / 2000kbps',
    ]);
    expect(mirrorStore.get()).toMatchObject({
      resolution: '1280x720',
      fps: 20,
      bitrate: '2000k',
      fitMode: 'cover',
    });
  });

  it.each([
    ['no tier and no reason', { reason: '' }, 'medium', '已根据当前网络状态应用推荐参数', '中'],
    ['a strong tier', { network_tier: 'strong', reason: 'x' }, 'strong', 'x', '强'],
  ])('for %s reads tier %s', async (_, answer, tier, reason, word) => {
    bridge.answer('assess_cast_network', answer);
    const launch = await recommendLaunchSettings('rtsp', settings('movie'));
    expect(launch).toMatchObject({ networkTier: tier, recommendationReason: reason });
    announceLaunchSettings(launch);
    expect(toastStore.get()[0]?.text).toMatch(new RegExp(`^检测到当前网络为${word}档`));
  });

  it('falls back to the panel settings when the assessment fails', async () => {
    bridge.fail('assess_cast_network', 'no route');
    const launch = await recommendLaunchSettings('webview_webrtc', settings('office'));
    expect(launch).toEqual({
      ...settings('office'),
      protocol: 'webview_webrtc',
      recommendationApplied: false,
      recommendationReason: '网络检测失败，已使用当前设置',
    });
    announceLaunchSettings(launch);
    expect(logged()).toEqual([
      '[Network Assess Warning] no route',
      '[Network] 网络检测失败，已使用当前设置',
    ]);
    expect(toastStore.get()).toEqual([]);
  });
});
