import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetReportedFailuresForTests } from '@/features/mirror/explanations';
import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import {
  handleSmokeTestNativeRtsp,
  handleStartRtsp,
  relaunch,
  resetOrchestrationForTests,
  stopStream,
} from '@/features/mirror/orchestration';
import {
  listenToRtspEvents,
  resetRtspControllerForTests,
  rtspControllerForTests,
} from '@/features/mirror/rtsp/controller';
import {
  adoptSession,
  mergeRuntimeStats,
  mergeSenderState,
  type RtspRuntimeStats,
  type RtspSenderState,
} from '@/features/mirror/rtsp/records';
import { newStreamName, streamNameFromUrl } from '@/features/mirror/rtsp/stream-name';
import {
  mirrorStore,
  patchMirror,
  resetMirrorStoreForTests,
  type MirrorState,
} from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { MirrorSettings } from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import type { Unlisten } from '@/lib/bridge';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const kScreen: VideoSource = {
  id: 'monitor-1',
  name: 'Screen 2',
  type: 'monitor',
  thumbnail: null,
  app_icon: null,
  monitor_index: 1,
  monitor_handle: 65538,
  x: 1920,
  y: 0,
  width: 2560,
  height: 1440,
};

const tv = (port: number | undefined, deviceId: string | null = 'tv-7'): DeviceRecord => ({
  id: 'remote-192.168.1.50',
  name: '客厅电视',
  ip: port === undefined ? '192.168.1.50' : `192.168.1.50:${port}`,
  model: 'TV',
  status: 'online',
  deviceId,
  raw: {},
  ...(port === undefined ? {} : { port }),
});

// What the RTSP panel hands over.
const kPanel = {
  resolution: '1280x720',
  fps: 30,
  bitrate: 3000,
  audio: true,
  profile: 'motion',
  fitMode: 'cover',
} as unknown as MirrorSettings;

let bridge: FakeBridge;
let toasts: string[];
let unwatch: () => void;
let unlisten: Unlisten[];

const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));
const starts = () => bridge.callsOf('start_mirroring');
const pushes = () => bridge.callsOf('send_command').map((args) => args.params as never);
const flush = () => vi.advanceTimersByTimeAsync(0);
const state = () => mirrorStore.get();
const sender = () => state().rtspSenderState as RtspSenderState | null;

function prepare(patch: Partial<MirrorState> = {}): void {
  patchMirror({
    connectedDevice: tv(undefined),
    sources: [kScreen],
    selectedSourceId: 'monitor-1',
    ...patch,
  });
}

const senderEvent = (
  session: number,
  stateName: string,
  extra: Partial<RtspSenderState> = {},
): RtspSenderState => ({
  session_id: session,
  state: stateName,
  backend: 'windows_gstreamer_rtsp_experimental',
  recoverable: stateName === 'failed',
  ...extra,
});

const emitState = (payload: RtspSenderState) => bridge.emit('rtsp-sender-state', payload);

// One started session: the start answered, the sender streaming under `session`.
async function startStreaming(session = 1): Promise<void> {
  await handleStartRtsp(kPanel);
  emitState(senderEvent(session, 'streaming'));
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  resetMirrorStoreForTests();
  resetOrchestrationForTests();
  resetRtspControllerForTests();
  resetMirrorLogForTests();
  resetReportedFailuresForTests();
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.resolve({ ok: true, json: async () => ({ code: 0 }) })),
  );
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('auto_upload_mirror_failure_logs', { skipped: false, feedback_id: 7, file_name: 'a' })
    .answer('get_local_ip_for_target', '192.168.1.20')
    .answer('start_mirroring', null)
    .answer('stop_mirroring', null)
    .answer('send_command', null)
    .answer('wait_for_rtsp_player_ready', true)
    .answer('get_rtsp_player_session_count', 0);
  unlisten = listenToRtspEvents();
  toasts = [];
  toastStore.set([]);
  const seen = new Set<number>();
  unwatch = toastStore.subscribe(() => {
    for (const item of toastStore.get()) {
      if (!seen.has(item.id)) {
        seen.add(item.id);
        toasts.push(`${item.kind}:${item.text}`);
      }
    }
  });
  patchMirror({ activeProtocol: 'rtsp' });
});

afterEach(() => {
  for (const off of unlisten) {
    off();
  }
  resetRtspControllerForTests();
  unwatch();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('stream names', () => {
  it('carry the time in base 36 and 16 random hex digits, and are read back from a URL', () => {
    const name = newStreamName(1_700_000_000_000);
    expect(name).toMatch(/^desktop_loyw3v28_[0-9a-f]{16}$/);
    expect(newStreamName(1)).not.toBe(newStreamName(1));
    expect.soft(streamNameFromUrl(`rtsp://127.0.0.1:8554/live/${name}`)).toBe(name);
    expect.soft(streamNameFromUrl('rtsp://h:8554/live/abc/x')).toBe('abc');
    expect.soft(streamNameFromUrl('rtsp://h:8554/live/abc?x=1')).toBe('abc');
    expect.soft(streamNameFromUrl('rtsp://h:8554/live/abc#f')).toBe('abc');
    expect.soft(streamNameFromUrl('rtsp://h:8554/other/abc')).toBe('');
    expect.soft(streamNameFromUrl('')).toBe('');
  });
});

describe('records', () => {
  it.each([
    ['nothing adopted takes the session', null, 3, 3],
    ['a greater session is adopted', 3, 4, 4],
    ['the same session passes', 3, 3, 3],
    ['an older session is dropped', 4, 3, false],
    ['session 0 always passes and adopts nothing', 4, 0, 4],
    ['session 0 with nothing adopted', null, 0, null],
  ])('%s', (_name, adopted, session, expected) => {
    expect(adoptSession(adopted, session)).toBe(expected);
  });

  const stats = (patch: Partial<RtspRuntimeStats>): RtspRuntimeStats => ({
    session_id: 2,
    phase: 'streaming',
    backend: 'b',
    audio_enabled: true,
    ...patch,
  });

  it.each([
    [
      'same session, phase and backend merge: absent numbers and the longer error are kept',
      stats({ width: 1280, height: 720, video_fps: 29.5, last_error: 'long error text' }),
      stats({ video_fps: 30, height: null, audio_enabled: false, last_error: 'short' }),
      stats({
        width: 1280,
        height: 720,
        video_fps: 30,
        audio_enabled: false,
        last_error: 'long error text',
      }),
    ],
    [
      'another phase replaces',
      stats({ width: 1280, last_error: 'old' }),
      stats({ phase: 'failed' }),
      stats({ phase: 'failed' }),
    ],
    [
      'another backend replaces',
      stats({ width: 1280 }),
      stats({ backend: 'c' }),
      stats({ backend: 'c' }),
    ],
  ])('statistics: %s', (_name, current, payload, expected) => {
    expect(mergeRuntimeStats(current, payload)).toEqual(expected);
  });

  it('sender state merges detail and error by length, recoverable from the payload', () => {
    const current = senderEvent(2, 'failed', { detail: 'a longer detail', last_error: 'e' });
    const merged = mergeSenderState(
      current,
      senderEvent(2, 'failed', {
        detail: 'short',
        last_error: 'a longer error',
        recoverable: false,
      }),
    );
    expect(merged).toMatchObject({
      detail: 'a longer detail',
      last_error: 'a longer error',
      recoverable: false,
    });
    expect(mergeSenderState(current, senderEvent(2, 'streaming'))).toEqual(
      senderEvent(2, 'streaming'),
    );
  });
});

describe('start', () => {
  it('publishes locally with the panel values and the selected screen', async () => {
    prepare({ connectedDevice: null });
    await handleStartRtsp(kPanel);
    expect(starts()).toHaveLength(1);
    const call = starts()[0]!;
    expect(call.rtspUrl).toMatch(
      /^rtsp:\/\/127\.0\.0\.1:8554\/live\/desktop_[0-9a-z]+_[0-9a-f]{16}$/,
    );
    expect(call.config).toEqual({
      width: 1280,
      height: 720,
      framerate: 30,
      bitrate: '3000k',
      rtsp_profile: 'motion',
      fit_mode: 'cover',
      audio_enabled: true,
      audio_device: null,
      source_id: 'monitor-1',
      monitor_index: 1,
      monitor_handle: 65538,
      crop_x: 1920,
      crop_y: 0,
      crop_w: 2560,
      crop_h: 1440,
    });
    // No television: nothing is pushed, the start still succeeds.
    expect(pushes()).toEqual([]);
    expect(toasts).toContain('success:RTSP 推流已开始');
    expect(state().isStreaming).toBe(true);
    expect(sender()).toMatchObject({ state: 'preparing', backend: 'rtsp_startup' });
    expect(logged()).toContain(`[RTSP] 本次会话流名: ${streamNameFromUrl(String(call.rtspUrl))}`);
    expect(bridge.callsOf('get_rtsp_player_session_count')[0]).toEqual({ rtspUrl: call.rtspUrl });
  });

  it.each([
    ['a device without its own port', undefined, [52358, 52359]],
    ['a device on 52358', 52358, [52358, 52359]],
    ['a device on another port', 40000, [40000, 52358, 52359]],
  ])('tells %s to play the stream on each port once, in order', async (_name, port, ports) => {
    prepare({ connectedDevice: tv(port) });
    await handleStartRtsp(kPanel);
    const name = streamNameFromUrl(String(starts()[0]!.rtspUrl));
    const tvUrl = `rtsp://192.168.1.20:8554/live/${name}`;
    expect(pushes()).toEqual(
      ports.map((devicePort) => ({
        device_ip: '192.168.1.50',
        device_port: devicePort,
        event_name: 'APP_PUSH_STREAM',
        device_id: 'tv-7',
        event_data: {
          rtsp: tvUrl,
          phoneIp: '192.168.1.20',
          deviceId: 'tv-7',
          deviceName: 'PC-Cast',
          ip: '192.168.1.50',
          port: 52358,
          from: 'tv.zuno.mobile.velmora.cast.pc',
        },
      })),
    );
    expect(bridge.callsOf('wait_for_rtsp_player_ready')).toEqual([
      { rtspUrl: tvUrl, timeoutMs: 3000 },
    ]);
    expect(logged()).toContain(`已向设备发送播放指令: ${tvUrl} (udp:${ports.join(',')})`);
    expect(logged()).toContain('[RTSP] 已观察到电视端连入 RTSP 播放会话');
  });

  it('goes on past a failed push and a failed player wait', async () => {
    prepare({ connectedDevice: tv(undefined, null) });
    bridge.handle('send_command', (args) => {
      if ((args.params as { device_port: number }).device_port === 52358) {
        throw 'Network is unreachable';
      }
      return null;
    });
    bridge.fail('wait_for_rtsp_player_ready', 'media server down');
    await handleStartRtsp(kPanel);
    expect(pushes().map((p: { device_port: number; device_id: string }) => p.device_id)).toEqual([
      '',
      '',
    ]);
    expect(logged()).toEqual(
      expect.arrayContaining([
        '[RTSP UDP Error] Failed to send APP_PUSH_STREAM to 52358: Network is unreachable',
        '[RTSP Warning] 查询电视端拉流状态失败: media server down',
        '[RTSP Warning] 指令已发送，但短时间内未观察到电视端 RTSP 播放会话',
      ]),
    );
    expect(toasts).toContain('success:RTSP 推流已开始');
  });

  it('ignores a second start while the first waits, and one while a session streams', async () => {
    prepare();
    let answer: (value: null) => void = () => undefined;
    bridge.handle('start_mirroring', () => new Promise((resolve) => (answer = resolve)));
    const first = handleStartRtsp(kPanel);
    await flush();
    await handleStartRtsp(kPanel);
    expect(logged()).toContain('[RTSP Guard] 已忽略重复启动请求');
    answer(null);
    await first;
    expect(starts()).toHaveLength(1);
    emitState(senderEvent(1, 'streaming'));
    await vi.advanceTimersByTimeAsync(2000);
    await handleStartRtsp(kPanel);
    expect(starts()).toHaveLength(1);
  });

  it('a failed start is reported, shown failed and not streaming', async () => {
    prepare();
    bridge.fail('start_mirroring', 'MediaServer 未就绪');
    await handleStartRtsp(kPanel);
    const name = rtspControllerForTests().streamName();
    expect(bridge.callsOf('auto_upload_mirror_failure_logs')[0]!.context).toMatchObject({
      protocol: 'rtsp',
      transport: 'rtsp',
      stage: 'start_mirroring',
      reason: 'rtsp_sender_start_failed',
      error: 'MediaServer 未就绪',
      attempt_id: `rtsp:${name}`,
      device_name: '客厅电视',
      device_ip: '192.168.1.50',
      source_id: 'monitor-1',
    });
    expect(sender()).toEqual({
      session_id: 0,
      state: 'failed',
      backend: 'rtsp_startup',
      detail: 'RTSP sender 启动失败',
      last_error: 'MediaServer 未就绪',
      recoverable: false,
    });
    expect(state().rtspRuntimeStats).toMatchObject({
      phase: 'failed',
      width: 1280,
      height: 720,
      last_error: 'MediaServer 未就绪',
    });
    expect(state().isStreaming).toBe(false);
    expect(toasts).toContain('error:启动失败: MediaServer 未就绪');
    expect(pushes()).toEqual([]);
    // Not recoverable: no restart follows.
    await vi.advanceTimersByTimeAsync(5000);
    expect(starts()).toHaveLength(1);
  });
});

describe('events', () => {
  it('drop an older session, keep session 0 and follow the adopted one', async () => {
    prepare();
    await startStreaming(5);
    emitState(senderEvent(4, 'failed', { last_error: 'old' }));
    expect(sender()).toMatchObject({ session_id: 5, state: 'streaming' });
    emitState(senderEvent(0, 'handshaking'));
    expect(sender()).toMatchObject({ session_id: 0, state: 'handshaking' });
    bridge.emit('rtsp-runtime-stats', {
      session_id: 6,
      phase: 'streaming',
      backend: 'b',
      audio_enabled: false,
    });
    expect(rtspControllerForTests().adoptedSession()).toBe(6);
    emitState(senderEvent(5, 'streaming'));
    expect(sender()).toMatchObject({ session_id: 0 });
  });

  it('count players and keep the session streaming while one is connected', async () => {
    prepare({ connectedDevice: null });
    let count = 0;
    bridge.handle('get_rtsp_player_session_count', () => count);
    await startStreaming();
    count = 1;
    await vi.advanceTimersByTimeAsync(1000);
    expect(logged()).toContain('[RTSP Player] session_count=1 source=interval');
    emitState(senderEvent(1, 'stopped'));
    expect(state().isStreaming).toBe(true);
    count = 0;
    await vi.advanceTimersByTimeAsync(1000);
    expect(state().isStreaming).toBe(false);
    expect(logged()).toContain(
      '[RTSP UI] isStreaming true -> false; reason=player_poll:interval; sender=stopped; players=0; recovering=false',
    );
  });
});

describe('recovery', () => {
  it('a failure followed within 900 ms by another state of the session restarts nothing', async () => {
    prepare();
    await startStreaming();
    emitState(senderEvent(1, 'failed'));
    await vi.advanceTimersByTimeAsync(500);
    emitState(senderEvent(1, 'recovering', { recoverable: true }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsOf('stop_mirroring')).toEqual([]);
    expect(starts()).toHaveLength(1);
  });

  it('stops, waits 600 ms and starts again under the same name', async () => {
    prepare();
    await startStreaming();
    const firstUrl = starts()[0]!.rtspUrl;
    const pushed = pushes().length;
    emitState(senderEvent(1, 'failed', { last_error: 'pipeline error' }));
    await vi.advanceTimersByTimeAsync(899);
    expect(bridge.callsOf('stop_mirroring')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf('stop_mirroring')).toHaveLength(1);
    expect(logged()).toContain('[RTSP Recovery] 检测到 sender 失败，准备执行第 1 次自动恢复');
    await vi.advanceTimersByTimeAsync(599);
    expect(starts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts()).toHaveLength(2);
    expect(starts()[1]!.rtspUrl).toBe(firstUrl);
    // The television is told the same address again.
    expect(pushes()[pushed]).toEqual(pushes()[0]);
    expect(logged().some((line) => line.endsWith('（自动恢复复用）'))).toBe(true);
    expect(rtspControllerForTests().adoptedSession()).toBeNull();
    expect(state().isStreaming).toBe(true);
  });

  it('gives up after five restarts without 15 s of steady streaming', async () => {
    prepare();
    await startStreaming(1);
    for (let session = 1; session <= 6; session += 1) {
      emitState(senderEvent(session, 'streaming'));
      await vi.advanceTimersByTimeAsync(1000);
      emitState(senderEvent(session, 'failed'));
      await vi.advanceTimersByTimeAsync(900 + 600);
    }
    expect(starts()).toHaveLength(6);
    expect(rtspControllerForTests().restartCount()).toBe(5);
    expect(logged()).toContain('[RTSP Recovery] 已达到自动恢复上限 5 次，停止继续重启 sender');
    expect(sender()).toMatchObject({ session_id: 6, state: 'failed' });
  });

  it('15 s of steady streaming clears the count, and only in the same session', async () => {
    prepare();
    await startStreaming(1);
    emitState(senderEvent(1, 'failed'));
    await vi.advanceTimersByTimeAsync(1500);
    expect(rtspControllerForTests().restartCount()).toBe(1);
    emitState(senderEvent(2, 'streaming'));
    await vi.advanceTimersByTimeAsync(14_000);
    // A newer session replaces the timer's.
    emitState(senderEvent(3, 'streaming'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(rtspControllerForTests().restartCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(rtspControllerForTests().restartCount()).toBe(0);
    expect(logged()).toContain('[RTSP Recovery] 当前会话已稳定运行，自动恢复计数已清零');
  });

  it('a stop during the 600 ms wait ends the recovery without starting again', async () => {
    prepare();
    await startStreaming();
    emitState(senderEvent(1, 'failed'));
    await vi.advanceTimersByTimeAsync(900 + 300);
    await stopStream('manual');
    await vi.advanceTimersByTimeAsync(5000);
    expect(starts()).toHaveLength(1);
    expect(state().isStreaming).toBe(false);
    expect(sender()).toBeNull();
    expect(toasts).toContain('warning:推流已停止');
  });
});

describe('stop and relaunch', () => {
  it('a stop forgets the session; a new start gets a new name', async () => {
    prepare();
    await startStreaming();
    const first = streamNameFromUrl(String(starts()[0]!.rtspUrl));
    await stopStream('tray_mirror_click', { silent: true });
    expect(state()).toMatchObject({
      isStreaming: false,
      rtspSenderState: null,
      rtspRuntimeStats: null,
    });
    expect(rtspControllerForTests().streamName()).toBe('');
    expect(toasts).not.toContain('warning:推流已停止');
    await handleStartRtsp(kPanel);
    expect(streamNameFromUrl(String(starts()[1]!.rtspUrl))).not.toBe(first);
  });

  it('a failed stop shows its error', async () => {
    prepare();
    await startStreaming();
    bridge.fail('stop_mirroring', 'Failed to stop existing MediaServer process: busy');
    await stopStream('manual');
    expect(toasts).toContain('error:停止失败: Failed to stop existing MediaServer process: busy');
  });

  it('relaunch pushes the local stream again, or warns without one', async () => {
    prepare({ connectedDevice: tv(undefined, null), rtspUrl: '' });
    await relaunch();
    expect(toasts).toContain('warning:当前没有可重拉起的 RTSP 会话，请重新开始投屏');
    expect(pushes()).toEqual([]);

    patchMirror({ rtspUrl: 'rtsp://127.0.0.1:8554/live/desktop_abc_0123456789abcdef' });
    await relaunch();
    const tvUrl = 'rtsp://192.168.1.20:8554/live/desktop_abc_0123456789abcdef';
    expect(
      pushes().map((p: { device_port: number; device_id: string; event_data: object }) => [
        p.device_port,
        p.device_id,
        p.event_data,
      ]),
    ).toEqual(
      [52358, 52359].map((port) => [
        port,
        'manual-room',
        expect.objectContaining({ rtsp: tvUrl, deviceId: 'manual-room' }),
      ]),
    );
    expect(logged()).toContain(`发送 RTSP 指令: ${tvUrl} -> 192.168.1.50 (ports: 52358,52359)`);
    expect(toasts).toContain('success:已发送 RTSP 拉起指令');
  });
});

describe('capture self-test', () => {
  it('answers with a warning on any system but macOS', async () => {
    prepare();
    await handleSmokeTestNativeRtsp(kPanel);
    expect(toasts).toEqual(['warning:当前原生采集试运行仅支持 macOS']);
    expect(bridge.callsOf('run_native_capture_smoke_test')).toEqual([]);
  });

  it.each([
    [{ first_frame_received: false }, true, 'error:原生采集试运行失败：未收到首帧'],
    [
      { first_frame_received: true, first_audio_received: false },
      true,
      'warning:原生采集已拿到视频首帧，但当前未收到音频 buffer',
    ],
    [{ first_frame_received: true }, false, 'success:原生采集试运行成功，已收到首帧'],
  ])('on macOS judges %j (audio %s)', async (answer, audio, shown) => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' });
    prepare();
    bridge.answer('run_native_capture_smoke_test', answer);
    await handleSmokeTestNativeRtsp({ ...kPanel, audio } as MirrorSettings);
    expect(bridge.callsOf('run_native_capture_smoke_test')).toEqual([
      {
        request: {
          source_id: 'monitor-1',
          monitor_index: 1,
          width: 1280,
          height: 720,
          framerate: 30,
          audio_enabled: audio,
          duration_ms: 1200,
        },
      },
    ]);
    expect(toasts).toEqual([shown]);
    expect(state().isNativeSmokeTesting).toBe(false);
  });
});
