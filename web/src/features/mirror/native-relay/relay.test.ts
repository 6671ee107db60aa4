import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetReportedFailuresForTests } from '@/features/mirror/explanations';
import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import {
  relayForTests,
  startNativeRelay,
  stopNativeRelay,
  updateNativeFitMode,
  type NativeRelayOptions,
} from '@/features/mirror/native-relay/relay';
import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import { videoSource } from '@/features/mirror/testing/video-source';
import type { DeviceRecord } from '@/features/mirror/types/device';
import { resetDebugLogStoreForTests } from '@/lib/debug-log-store';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

// The room socket: the test opens it, delivers messages and reads what was sent.
class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static all: FakeSocket[] = [];
  readyState = FakeSocket.CONNECTING;
  sent: Record<string, unknown>[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }

  send(text: string): void {
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }

  close(): void {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code: 1000, reason: '' });
  }

  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }

  receive(message: Record<string, unknown>): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

const kTv: DeviceRecord = {
  id: 'remote-192.168.1.50:52358',
  name: '客厅电视',
  ip: '192.168.1.50:52358',
  model: 'TV',
  status: 'online',
  deviceId: null,
  raw: { id: 'tv-raw-1', ip: '192.168.1.50', port: 52358 },
  port: 52358,
};

const kScreen = videoSource('monitor-0', {
  name: 'Screen 1',
  monitor_index: 0,
  monitor_handle: 65537,
  width: 2560,
  height: 1440,
});

const kRecommendation = {
  strategy_id: 'windows_gdi_compatible',
  capture_backend: 'gdi',
  capture_api: null,
  preferred_encoder_override: 'x264enc',
  audio_enabled_override: false,
  reason: '检测到虚拟显示驱动环境',
  is_cached: true,
};

const kOffer = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=sendrecv\r\n';

let bridge: FakeBridge;
let active: boolean;
let launches: unknown[];
let stops: string[];

const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));
const order = () =>
  bridge.calls
    .map((call) => call.cmd)
    .filter((cmd) => cmd === 'stop_native_webrtc' || cmd === 'start_native_webrtc');
const socket = () => FakeSocket.all.at(-1)!;

function options(patch: Partial<NativeRelayOptions> = {}): NativeRelayOptions {
  return {
    device: kTv,
    room: 'room-1',
    source: null,
    settings: {
      resolution: '1280x720',
      fps: 30,
      bitrateKbps: 8000,
      audio: true,
      mode: 'game',
      fitMode: 'cover',
      encoderPreference: 'auto',
      rtspProfile: 'motion',
    },
    isActive: () => active,
    launchTvReceiver: async (launch) => {
      launches.push(launch);
    },
    stopSession: async (reason) => {
      stops.push(reason);
    },
    ...patch,
  };
}

// Starts the relay and opens its socket once the server had its second.
async function startAndOpen(patch: Partial<NativeRelayOptions> = {}): Promise<FakeSocket> {
  const started = startNativeRelay(options(patch));
  await vi.advanceTimersByTimeAsync(1000);
  await started;
  const ws = socket();
  ws.open();
  await vi.advanceTimersByTimeAsync(0);
  return ws;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetMirrorStoreForTests();
  resetMirrorLogForTests();
  resetReportedFailuresForTests();
  resetDebugLogStoreForTests();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.resolve({ ok: true, json: async () => ({ code: 0 }) })),
  );
  active = true;
  launches = [];
  stops = [];
  patchMirror({
    connectedDevice: kTv,
    isStreaming: true,
    activeProtocol: 'native_webrtc',
    sources: [kScreen],
    selectedSourceId: 'monitor-0',
    launchSettings: {
      ...options().settings,
      protocol: 'native_webrtc',
      recommendationApplied: false,
    },
  });
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('auto_upload_mirror_failure_logs', { skipped: false, feedback_id: 1, file_name: 'f' })
    .answer('resolve_native_webrtc_launch_recommendation', kRecommendation)
    // Another port than asked for: the hints still name the default one.
    .answer('start_signaling_server', 18297)
    .answer('get_local_ip_for_target', '192.168.1.20')
    .answer('stop_native_webrtc', null)
    .answer('start_native_webrtc', null)
    .answer('set_native_webrtc_answer', null)
    .answer('add_native_webrtc_candidate', null)
    .answer('notify_native_webrtc_receiver_issue', { backoff_applied: false })
    .answer('request_native_webrtc_keyframe', { target: 'pipeline_send_event', skipped: false });
});

afterEach(async () => {
  await stopNativeRelay('test');
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the native relay', () => {
  it('joins the local room, launches the television and forwards the sender offer and filtered candidates', async () => {
    const ws = await startAndOpen();
    expect(ws.url).toBe('ws://127.0.0.1:18297/ws/room-1');
    expect(mirrorStore.get().signalingAddress).toBe('ws://192.168.1.20:18297/ws/room-1');
    expect(bridge.callsOf('start_signaling_server')).toEqual([{ port: 18296 }]);
    expect(bridge.callsOf('resolve_native_webrtc_launch_recommendation')[0]!.config).toMatchObject({
      device_id: 'tv-raw-1',
      source_id: 'monitor-0',
      width: 1280,
      height: 720,
      preferred_encoder: 'auto',
      content_hint: 'motion',
    });
    expect(launches).toEqual([
      { localIp: '192.168.1.20', port: 18297, devicePart: 'tv-raw-1', room: 'room-1' },
    ]);
    expect(logged()).toContain(
      '[Native WebRTC][兼容性] 已选择 windows_gdi_compatible 路径（缓存），抓屏后端=gdi，编码器=x264enc，音频=关闭：检测到虚拟显示驱动环境',
    );
    expect(mirrorStore.get().launchSettings).toMatchObject({
      protocol: 'native_webrtc',
      audio: false,
      nativeWebRtcStrategyId: 'windows_gdi_compatible',
      nativeWebRtcPreferredEncoder: 'x264enc',
      nativeWebRtcRecommendationCached: true,
    });

    bridge.emit('native-webrtc-offer', { sdp: kOffer });
    bridge.emit('native-webrtc-candidate', {
      candidate: 'candidate:1 1 UDP 2122260223 192.168.1.20 50000 typ host',
      sdpMLineIndex: 0,
      sdpMid: 'video0',
    });
    bridge.emit('native-webrtc-candidate', {
      candidate: 'candidate:2 1 UDP 2122260223 10.8.0.3 50001 typ host',
      sdpMLineIndex: 0,
      sdpMid: 'video0',
    });
    expect(ws.sent).toEqual([
      {
        type: 'offer',
        sdp: 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:8000\r\na=sendonly\r\n',
        sender: 'pc',
      },
      {
        type: 'candidate',
        candidate: {
          candidate: 'candidate:1 1 UDP 2122260223 192.168.1.20 50000 typ host',
          sdpMLineIndex: 0,
          sdpMid: 'video0',
        },
        sender: 'pc',
      },
    ]);
    expect(logged()).toContain(
      '[ICE Filter] 丢弃 PC candidate: candidate:2 1 UDP 2122260223 10.8.0.3 50001 typ host',
    );

    // No "ready": the firewall hint names 18296 although the server bound 18297.
    await vi.advanceTimersByTimeAsync(5000);
    expect(logged().filter((line) => line.startsWith('[Warning] 5秒内'))).toEqual([
      '[Warning] 5秒内未收到电视端就绪信号，请检查: 1. 电视端是否已打开应用 2. 检查 PC 端 Windows 防火墙是否拦截了 18296 端口 3. 请尝试重新在左侧列表点击连接设备',
    ]);
  });

  it('starts the sender at every "ready", each after a stop, with the recommended strategy', async () => {
    const ws = await startAndOpen();
    ws.receive({ type: 'ready', sender: 'tv' });
    ws.receive({ type: 'receiver_ready', sender: 'tv' });
    await vi.advanceTimersByTimeAsync(0);
    expect(order()).toEqual([
      'stop_native_webrtc',
      'start_native_webrtc',
      'stop_native_webrtc',
      'start_native_webrtc',
    ]);
    expect(bridge.callsOf('start_native_webrtc')[0]!.config).toEqual({
      device_id: 'tv-raw-1',
      source_id: 'monitor-0',
      source_width: 2560,
      source_height: 1440,
      width: 1280,
      height: 720,
      framerate: 30,
      bitrate_kbps: 8000,
      audio_enabled: false,
      monitor_index: 0,
      monitor_handle: 65537,
      fit_mode: 'cover',
      mode: 'game',
      preferred_encoder: 'x264enc',
      content_hint: 'motion',
      capture_backend: 'gdi',
      capture_api: null,
      compatibility_strategy: 'windows_gdi_compatible',
    });
    expect(logged()).toContain(
      '[Mirror][启动] 源=2560x1440 目标=1280x720 fit=cover mode=game encoder=x264enc fps=30 bitrate=8000kbps strategy=windows_gdi_compatible captureBackend=gdi captureApi=auto senderVerboseLogs=off',
    );
    // Ready in time: no firewall hint; no first frame in 6 s: the codec hint.
    await vi.advanceTimersByTimeAsync(6000);
    const lines = logged();
    expect(lines.some((line) => line.startsWith('[Warning] 5秒内'))).toBe(false);
    expect(lines).toContain(
      '[Warning] 大屏端已完成 WebRTC 协商，但 6 秒内未收到首帧回执，当前路径可能存在编码兼容性问题',
    );
  });

  it('feeds the television answer and its host candidates to the sender and ignores its own messages', async () => {
    const ws = await startAndOpen();
    ws.receive({ type: 'answer', sdp: 'v=0 tv', sender: 'tv' });
    ws.receive({ type: 'answer', sdp: 'v=0 echo', sender: 'pc' });
    ws.receive({
      type: 'candidate',
      candidate: {
        candidate: 'candidate:1 1 TCP 1518280447 192.168.1.50 9 typ host tcptype passive',
      },
    });
    ws.receive({
      type: 'candidate',
      candidate: {
        candidate: 'candidate:3 1 UDP 1686052607 203.0.113.9 4000 typ srflx raddr 0.0.0.0 rport 0',
      },
    });
    ws.receive({ type: 'receiver_video_track' });
    ws.receive({ type: 'receiver_first_frame' });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('set_native_webrtc_answer')).toEqual([{ sdp: 'v=0 tv' }]);
    expect(bridge.callsOf('add_native_webrtc_candidate')).toEqual([
      {
        candidate: 'candidate:1 1 TCP 1518280447 192.168.1.50 9 typ host tcptype passive',
        sdpMLineIndex: 0,
        sdpMid: '',
      },
    ]);
    expect(logged()).toEqual(
      expect.arrayContaining([
        '[Native WebRTC] 收到大屏端 ICE Candidate (TCP), 喂给底层引擎...',
        '[ICE Filter] 丢弃 TV candidate: candidate:3 1 UDP 1686052607 203.0.113.9 4000 typ srflx raddr 0.0.0.0 rport 0',
        '[WS] 大屏端已收到视频轨，等待首帧渲染...',
        '[WS] 大屏端已渲染首帧，WebRTC 投屏画面已开始显示',
      ]),
    );
    expect(relayForTests()).toMatchObject({ videoTrack: true, firstFrame: true });
  });

  it('asks for one keyframe for two stalls within 2.5 s', async () => {
    const ws = await startAndOpen();
    ws.receive({ type: 'receiver_stalled', message: 'freeze' });
    await vi.advanceTimersByTimeAsync(1200);
    ws.receive({ type: 'receiver_stalled', message: 'freeze' });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('notify_native_webrtc_receiver_issue')).toHaveLength(2);
    expect(bridge.callsOf('request_native_webrtc_keyframe')).toHaveLength(1);
  });

  it('turns known debug locations into lines and takes the selected encoder', async () => {
    patchMirror({ runtimeDebugEnabled: true });
    await startAndOpen();
    bridge.emit('native-webrtc-debug', {
      hypothesisId: 'B',
      location: 'native_webrtc:bitrate_adaptation:downshift',
      msg: 'x',
      data: {
        reason: 'receiver_reported_stall',
        current_bitrate_kbps: 8000,
        current_max_bitrate_kbps: 9600,
        new_bitrate_kbps: 5200,
        new_max_bitrate_kbps: 6240,
      },
    });
    bridge.emit('native-webrtc-debug', {
      location: 'native_webrtc:congestion_recovery:entered',
      data: { source: 'rtp_queue_overrun', queue: { time_ns: 412_600_000, buffers: 97 } },
    });
    bridge.emit('native-webrtc-debug', {
      location: 'native_webrtc:unlisted',
      data: { selected_encoder: 'x264enc' },
    });
    expect(logged()).toEqual(
      expect.arrayContaining([
        '[Native WebRTC][码率学习] 分级下调 8000/9600kbps → 5200/6240kbps reason=receiver_reported_stall',
        '[Native WebRTC][恢复态] 进入恢复态 source=rtp_queue_overrun queue=413ms/97buffers overruns=-',
      ]),
    );
    expect(logged().some((line) => line.includes('unlisted'))).toBe(false);
    expect(mirrorStore.get().activeEncoder).toBe('x264enc');
    // Runtime debug on: every event also goes to the debug sink, with the defaults filled in.
    const posted = vi
      .mocked(fetch)
      .mock.calls.filter(([url]) => String(url).includes('127.0.0.1:7777'))
      .map(([, init]) => JSON.parse(String(init?.body)) as Record<string, unknown>);
    expect(posted.map((body) => [body.hypothesisId, body.msg])).toEqual([
      ['B', 'x'],
      ['B', '[DEBUG] native-webrtc-debug'],
      ['B', '[DEBUG] native-webrtc-debug'],
    ]);
  });

  it('runs the full stop when the sender does not start', async () => {
    bridge.fail('start_native_webrtc', 'Native WebRTC is already running');
    const ws = await startAndOpen();
    ws.receive({ type: 'ready' });
    await vi.advanceTimersByTimeAsync(0);
    expect(stops).toEqual(['native_webrtc_start_failed']);
    expect(logged()).toContain('[Native WebRTC Error] 启动失败: Native WebRTC is already running');
    expect(bridge.callsOf('auto_upload_mirror_failure_logs')[0]!.context).toMatchObject({
      protocol: 'webrtc',
      transport: 'native',
      stage: 'start_native_webrtc',
      reason: 'native_sender_start_failed',
      attempt_id: 'native:room-1:' + relayForTests().attempt,
    });
  });

  it('ends the attempt when the room server does not start', async () => {
    bridge.fail('start_signaling_server', 'Address in use');
    await startNativeRelay(options());
    expect(mirrorStore.get().isStreaming).toBe(false);
    expect(FakeSocket.all).toHaveLength(0);
    expect(logged()).toContain('[Signaling Error] Address in use');
    expect(bridge.callsOf('auto_upload_mirror_failure_logs')[0]!.context).toMatchObject({
      stage: 'signaling_server',
      reason: 'start_signaling_server_failed',
      device_ip: '192.168.1.50',
      source_id: 'monitor-0',
    });
  });

  it('keeps the settings when the recommendation fails', async () => {
    bridge.fail('resolve_native_webrtc_launch_recommendation', 'Failed to run probe process: gone');
    const ws = await startAndOpen();
    ws.receive({ type: 'ready' });
    await vi.advanceTimersByTimeAsync(0);
    expect(logged()).toContain(
      '[Native WebRTC][兼容性] 兼容性检测失败，沿用当前设置: Failed to run probe process: gone',
    );
    expect(bridge.callsOf('start_native_webrtc')[0]!.config).toMatchObject({
      audio_enabled: true,
      preferred_encoder: 'auto',
      capture_backend: null,
      compatibility_strategy: null,
    });
  });

  it('does nothing for a stale attempt, and the stop tears the relay down', async () => {
    const ws = await startAndOpen();
    active = false;
    ws.receive({ type: 'ready' });
    bridge.emit('native-webrtc-offer', { sdp: kOffer });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('start_native_webrtc')).toHaveLength(0);
    expect(ws.sent).toEqual([]);

    active = true;
    await stopNativeRelay('manual');
    expect(bridge.callsOf('stop_native_webrtc')).toHaveLength(1);
    expect(ws.readyState).toBe(FakeSocket.CLOSED);
    for (const event of ['native-webrtc-offer', 'native-webrtc-candidate', 'native-webrtc-debug']) {
      expect(bridge.listenerCount(event)).toBe(0);
    }
    expect(logged()).toContain('[Native WebRTC] 停止底层 GStreamer Pipeline...');
    // The socket closed by the stop is not the current one any more: no close line.
    expect(logged().some((line) => line.startsWith('[WS] 本地信令路由已关闭'))).toBe(false);
  });

  it('logs socket errors and a close, which ends the ready watch but not the attempt', async () => {
    const ws = await startAndOpen();
    ws.onerror?.();
    ws.onclose?.({ code: 1006, reason: '' });
    await vi.advanceTimersByTimeAsync(5000);
    const lines = logged();
    expect(lines).toContain('[WS Error] 信令连接错误');
    expect(lines).toContain('[WS] 本地信令路由已关闭 code=1006 reason=none');
    expect(lines.some((line) => line.startsWith('[Warning] 5秒内'))).toBe(false);
    expect(stops).toEqual([]);
    expect(mirrorStore.get().isStreaming).toBe(true);
  });

  it('switches the fit mode of the running sender live', async () => {
    bridge.answer('update_native_webrtc_fit_mode', null);
    await updateNativeFitMode('fill');
    bridge.fail('update_native_webrtc_fit_mode', 'Native WebRTC is not running');
    await updateNativeFitMode('cover');
    expect(bridge.callsOf('update_native_webrtc_fit_mode')).toEqual([
      { fitMode: 'fill' },
      { fitMode: 'cover' },
    ]);
    expect(logged()).toEqual(
      expect.arrayContaining([
        '[Native WebRTC] 正在动态切换缩放模式为 fill...',
        '[Native WebRTC] 缩放模式已切换为 fill',
        '[Native WebRTC Error] 动态切换缩放失败: Native WebRTC is not running',
      ]),
    );
  });
});
