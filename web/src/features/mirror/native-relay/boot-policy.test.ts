import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import {
  loadNativeBootPolicy,
  nativeBootPolicyStore,
  nativeWebRtcAllowed,
  resetNativeBootPolicyForTests,
} from '@/features/mirror/native-relay/boot-policy';
import { handleStartNativeWebRtc, laterFlows } from '@/features/mirror/orchestration';
import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import type { ProtocolName } from '@/features/mirror/types/settings';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;
const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));

const policy = (allowed: boolean) => ({
  native_allowed: allowed,
  preferred_protocol: allowed ? 'native_webrtc' : 'webview_webrtc',
  strategy_id: allowed ? 'windows_d3d11_default' : 'windows_gdi_compatible',
  risk_level: allowed ? 'low' : 'high',
  reason: allowed ? '默认路径' : '检测到 Intel 图形环境',
});

beforeEach(() => {
  resetMirrorStoreForTests();
  resetMirrorLogForTests();
  resetNativeBootPolicyForTests();
  bridge = installFakeBridge().answer('log_message', null);
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.resolve({ ok: true, json: async () => ({ code: 0 }) })),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the boot-policy guard', () => {
  type Row = [string, boolean, ProtocolName, ProtocolName, boolean, ProtocolName, ProtocolName];
  // allowed, preferred, active, streaming -> preferred, active afterwards.
  it.each<Row>([
    [
      'allowed: nothing changes',
      true,
      'native_webrtc',
      'native_webrtc',
      false,
      'native_webrtc',
      'native_webrtc',
    ],
    [
      'forbidden: both native choices move',
      false,
      'native_webrtc',
      'native_webrtc',
      false,
      'webview_webrtc',
      'webview_webrtc',
    ],
    [
      'forbidden while streaming: the running protocol stays',
      false,
      'native_webrtc',
      'native_webrtc',
      true,
      'webview_webrtc',
      'native_webrtc',
    ],
    ['forbidden: other protocols stay', false, 'rtsp', 'direct', false, 'rtsp', 'direct'],
  ])('%s', async (_name, allowed, preferred, active, streaming, preferredAfter, activeAfter) => {
    patchMirror({ preferredProtocol: preferred, activeProtocol: active, isStreaming: streaming });
    bridge.answer('get_native_webrtc_boot_policy', policy(allowed));
    await loadNativeBootPolicy(false);
    const state = mirrorStore.get();
    expect([state.preferredProtocol, state.activeProtocol]).toEqual([preferredAfter, activeAfter]);
    expect(state.useNativeWebRTC).toBe(allowed);
    expect(state.legacyAndroidTvSupported).toBe(allowed);
    expect(nativeBootPolicyStore.get()).toEqual({ loaded: true, policy: policy(allowed) });
    expect(nativeWebRtcAllowed(nativeBootPolicyStore.get())).toBe(allowed);
    const guardLines = logged().filter((line) => line.startsWith('[Native WebRTC][启动守卫]'));
    expect(guardLines).toEqual(
      allowed
        ? []
        : [
            '[Native WebRTC][启动守卫] 当前机器命中 windows_gdi_compatible，默认切换到 WebView WebRTC，并禁用原生 WebRTC 入口：检测到 Intel 图形环境',
          ],
    );
  });

  it('keeps the protocols when the call fails, and marks the policy loaded', async () => {
    patchMirror({ preferredProtocol: 'native_webrtc' });
    bridge.fail('get_native_webrtc_boot_policy', 'boom');
    await loadNativeBootPolicy(false);
    expect(mirrorStore.get().preferredProtocol).toBe('native_webrtc');
    expect(mirrorStore.get().useNativeWebRTC).toBe(true);
    expect(nativeBootPolicyStore.get()).toEqual({ loaded: true, policy: null });
    expect(nativeWebRtcAllowed(nativeBootPolicyStore.get())).toBe(true);
    expect(logged()).toContain('[Native WebRTC][启动守卫] 启动判定失败，保留当前协议设置: boom');
  });

  it('does not ask on a Mac', async () => {
    await loadNativeBootPolicy(true);
    expect(bridge.callsOf('get_native_webrtc_boot_policy')).toHaveLength(0);
    expect(nativeBootPolicyStore.get().loaded).toBe(true);
  });

  it.each([
    ['an allowed host starts native', true, 'native_webrtc', []],
    [
      'a forbidden host starts in-page',
      false,
      'webview_webrtc',
      [
        '[Native WebRTC][启动守卫] 当前机器已禁用原生 WebRTC，改走 WebView WebRTC：检测到 Intel 图形环境',
      ],
    ],
  ])('"start-native-webrtc" on %s', async (_name, allowed, protocol, lines) => {
    bridge.answer('get_native_webrtc_boot_policy', policy(allowed));
    await loadNativeBootPolicy(false);
    const starts: string[] = [];
    const saved = laterFlows.startWebRtc;
    laterFlows.startWebRtc = async () => {
      starts.push(mirrorStore.get().activeProtocol);
    };
    try {
      await handleStartNativeWebRtc({
        resolution: '1920x1080',
        fps: 30,
        audio: false,
        fitMode: 'contain',
      });
    } finally {
      laterFlows.startWebRtc = saved;
    }
    expect(starts).toEqual([protocol]);
    expect(mirrorStore.get().useNativeWebRTC).toBe(allowed);
    expect(logged().filter((line) => line.includes('当前机器已禁用原生'))).toEqual(lines);
  });
});
