import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetReportedFailuresForTests, failureDialogStore } from '@/features/mirror/explanations';
import {
  mirrorLog,
  rememberedTextCount,
  resetMirrorLogForTests,
} from '@/features/mirror/mirror-log';
import { loadPreferredProtocol, loadStartBudget, mountMirroring } from '@/features/mirror/mount';
import {
  handleStartDirect,
  handleUpdateFitMode,
  looksLikeVpnAddress,
  relaunch,
  resetOrchestrationForTests,
  stopStream,
  takeSnapshot,
} from '@/features/mirror/orchestration';
import {
  mirrorStore,
  patchMirror,
  resetMirrorStoreForTests,
  type MirrorState,
} from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { StartDirectPayload } from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { debugLogStore, resetDebugLogStoreForTests } from '@/lib/debug-log-store';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const source = (id: string, type: string, index: number | null, x: number): VideoSource => ({
  id,
  name: id,
  type,
  thumbnail: null,
  app_icon: null,
  monitor_index: index,
  monitor_handle: index === null ? null : 65537 + index,
  x,
  y: 0,
  width: 1920,
  height: 1080,
});

const kWindow = source('window-4242', 'window', null, 100);
const kScreen0 = source('monitor-0', 'monitor', 0, 0);
const kScreen1 = source('monitor-1', 'monitor', 1, 1920);

const kTv: DeviceRecord = {
  id: 'remote-192.168.1.50:52358',
  name: '客厅电视',
  ip: '192.168.1.50:52358',
  model: 'TV',
  status: 'online',
  deviceId: null,
  raw: { ip: '192.168.1.50', port: 52358, manual: true },
  port: 52358,
};

const kPayload: StartDirectPayload = {
  resolution: '1280x720',
  fps: 30,
  bitrate: 8000,
  audio: true,
  fitMode: 'cover',
  mode: 'game',
  captureMode: 'auto',
  encoder: 'x264enc',
};

let bridge: FakeBridge;
let toasts: string[];
let unwatchToasts: () => void;

function prepare(patch: Partial<MirrorState> = {}): void {
  patchMirror({
    connectedDevice: kTv,
    sources: [kWindow, kScreen0, kScreen1],
    selectedSourceId: 'monitor-0',
    ...patch,
  });
}

// Answers start_direct_streaming only when the test says so.
function heldStart() {
  let settle: (answer: unknown) => void = () => undefined;
  bridge.handle('start_direct_streaming', () => new Promise((resolve) => (settle = resolve)));
  return (answer: unknown) => settle(answer);
}

const uploads = () =>
  bridge.callsOf('auto_upload_mirror_failure_logs').map((args) => args.context as never);
const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetMirrorStoreForTests();
  resetOrchestrationForTests();
  resetMirrorLogForTests();
  resetReportedFailuresForTests();
  resetDebugLogStoreForTests();
  failureDialogStore.set(null);
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.resolve({ ok: true, json: async () => ({ code: 0 }) })),
  );
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('auto_upload_mirror_failure_logs', { skipped: false, feedback_id: 7, file_name: 'a' })
    .answer('search_devices', [])
    .answer('stop_direct_streaming', null)
    .answer('get_local_ip_for_target', '192.168.1.20')
    .answer('start_direct_streaming', { success: true });
  toasts = [];
  toastStore.set([]);
  const seen = new Set<number>();
  unwatchToasts = toastStore.subscribe(() => {
    for (const item of toastStore.get()) {
      if (!seen.has(item.id)) {
        seen.add(item.id);
        toasts.push(`${item.kind}:${item.text}`);
      }
    }
  });
});

afterEach(() => {
  unwatchToasts();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('preferred protocol from the store', () => {
  it.each([
    ['no settings object', {}, 'direct'],
    ['settings without a protocol', { settings: {} }, 'webview_webrtc'],
    ['a stored rtsp', { settings: { mirrorProtocol: 'rtsp' } }, 'direct'],
    ['a stored native_webrtc', { settings: { mirrorProtocol: 'native_webrtc' } }, 'webview_webrtc'],
    ['only the old key', { mirror_protocol: 'webview_webrtc' }, 'webview_webrtc'],
  ])('%s gives %s', async (_name, entries: Record<string, unknown>, protocol) => {
    bridge.answer('plugin:store|load', null).handle('plugin:store|get', (args) => {
      const value = entries[String(args.key)];
      return { value: value ?? null, exists: value !== undefined };
    });
    expect(await loadPreferredProtocol(false)).toBe(protocol);
  });

  it('a store that cannot be read changes nothing', async () => {
    bridge.fail('plugin:store|load', 'store broken');
    expect(await loadPreferredProtocol(false)).toBeNull();
  });
});

describe('start budget', () => {
  it.each([
    ['the fixed policy', { budget_ms: 26000, guard_margin_ms: 3000 }, 26000, 3000],
    ['a zero budget keeps the default', { budget_ms: 0, guard_margin_ms: 0 }, 26000, 0],
    ['other figures', { budget_ms: 10000, guard_margin_ms: 500 }, 10000, 500],
    ['a negative margin keeps the default', { budget_ms: 5000, guard_margin_ms: -1 }, 5000, 3000],
  ])('%s', async (_name, policy, budget, margin) => {
    bridge.answer('get_direct_start_timeout_policy', policy);
    await loadStartBudget();
    expect(mirrorStore.get()).toMatchObject({ startBudgetMs: budget, guardMarginMs: margin });
    expect(logged()).toContain(`[Direct] 启动预算 ${budget}ms，前端保底 ${budget + margin}ms`);
  });

  it('a failed policy keeps 26000 and 3000', async () => {
    bridge.fail('get_direct_start_timeout_policy', 'nope');
    patchMirror({ startBudgetMs: 1, guardMarginMs: 1 });
    await loadStartBudget();
    expect(mirrorStore.get()).toMatchObject({ startBudgetMs: 26000, guardMarginMs: 3000 });
  });
});

describe('direct start', () => {
  it('hands the panel settings, the device and the source to the back end', async () => {
    prepare({ selectedSourceId: 'monitor-1' });
    await handleStartDirect(kPayload);
    expect(bridge.callsOf('start_direct_streaming')).toEqual([
      {
        config: {
          host: '192.168.1.50',
          device_port: 52358,
          device_name: 'Desktop PC',
          video_width: 1280,
          video_height: 720,
          video_fps: 30,
          bitrate_kbps: 8000,
          enable_audio: true,
          audio_codec: 'AAC',
          mode: 'game',
          fit_mode: 'cover',
          capture_mode: 'auto',
          encoder: 'x264enc',
        },
        sourceId: 'monitor-1',
        monitorIndex: 1,
        monitorHandle: 65538,
        cropX: 1920,
        cropY: 0,
        cropW: 1920,
        cropH: 1080,
      },
    ]);
    expect(mirrorStore.get()).toMatchObject({
      isStreaming: true,
      activeProtocol: 'direct',
      bitrate: '8000k',
    });
    expect(toasts).toEqual(['success:已启动 Direct 极速投屏']);
  });

  it('reports the start to the usage tracker', async () => {
    bridge
      .answer('get_network_adapters', [])
      .answer('get_local_mac_address', 'aa:bb:cc:dd:ee:ff')
      .answer('plugin:os|os_type', 'windows')
      .answer('plugin:os|version', '10')
      .answer('plugin:os|arch', 'x86_64')
      .answer('plugin:app|identifier', 'tv.zuno.velmora.cast.pc');
    prepare();
    await handleStartDirect(kPayload);
    await flush();
    const [, init] = vi.mocked(fetch).mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(String(init.body))).toMatchObject({
      action: 'common_click',
      data: {
        id: 'VELMORA_PC_CAST_START',
        name: '开始投屏',
        page_id: 'mirror_home',
        page_name: '首页',
        content_id: '192.168.1.50',
        content_name: '客厅电视',
        protocol: 'direct',
      },
    });
  });

  it.each([
    ['a window under "auto" gives way to the first screen', 'auto', 'monitor-0'],
    ['a window under "d3d11" is kept', 'd3d11', 'window-4242'],
  ])('%s', async (_name, captureMode, used) => {
    prepare({ selectedSourceId: 'window-4242' });
    await handleStartDirect({ ...kPayload, captureMode });
    expect(bridge.callsOf('start_direct_streaming')[0]).toMatchObject({ sourceId: used });
    expect(mirrorStore.get().selectedSourceId).toBe(used);
  });

  it('without a screen source nothing starts', async () => {
    prepare({ sources: [kWindow], selectedSourceId: 'window-4242' });
    await handleStartDirect(kPayload);
    expect(toasts).toEqual(['warning:当前没有可用的屏幕源']);
    expect(mirrorStore.get()).toMatchObject({ isStreaming: false, selectedSourceId: '' });
    expect(bridge.callsOf('start_direct_streaming')).toEqual([]);
  });

  it('without a device the user is asked to connect one', async () => {
    prepare({ connectedDevice: null });
    await handleStartDirect(kPayload);
    expect(toasts).toEqual(['warning:请先连接电视设备']);
    expect(bridge.callsOf('start_direct_streaming')).toEqual([]);
  });

  it.each([
    [
      'Negotiation timed out after 3 attempts: TV unreachable, no TCP response (ports 27181, 27180)',
      'negotiate',
      'direct_negotiation_failed',
      true,
    ],
    [
      'Negotiation timed out after 3 attempts: failed to connect to TV',
      'negotiate',
      'direct_negotiation_failed',
      true,
    ],
    [
      'Direct start timed out after 26000ms (host 192.168.1.50) while TV unreachable',
      'start_direct_streaming',
      'direct_start_budget_timeout',
      false,
    ],
    ['TV rejected (busy)', 'negotiate', 'direct_negotiation_failed', false],
  ])('the answer %j is reported as %s / %s', async (message, stage, reason, reResolves) => {
    prepare();
    bridge.answer('start_direct_streaming', { success: false, error_message: message });
    await handleStartDirect(kPayload);
    await flush();
    expect(uploads()).toMatchObject([
      {
        protocol: 'direct',
        transport: 'tcp',
        stage,
        reason,
        error: message,
        source_id: 'monitor-0',
      },
    ]);
    expect(bridge.callsOf('search_devices').length).toBe(reResolves ? 1 : 0);
    // The running view stays up; Stop ends whatever the start left.
    expect(mirrorStore.get().isStreaming).toBe(true);
    expect(failureDialogStore.get()?.title).toBe('Direct 投屏启动失败');
  });

  it('an empty refusal and a failed call have their own texts', async () => {
    prepare();
    bridge.answer('start_direct_streaming', { success: false, error_message: '' });
    await handleStartDirect(kPayload);
    bridge.fail('start_direct_streaming', 'IPC closed');
    await vi.advanceTimersByTimeAsync(1);
    await handleStartDirect(kPayload);
    await flush();
    expect(uploads()).toMatchObject([
      { reason: 'direct_negotiation_failed', error: '电视端未接受本次投屏协商' },
      { stage: 'start_direct_streaming', reason: 'direct_start_exception', error: 'IPC closed' },
    ]);
  });

  it.each([
    [26000, 3000, '后端在 29 秒内没有返回结果（后端预算 26s + IPC 余量 3s）'],
    [10000, 500, '后端在 11 秒内没有返回结果（后端预算 10s + IPC 余量 1s）'],
  ])('no answer in %i + %i ms reports the front-end timeout', async (budget, margin, text) => {
    prepare({ startBudgetMs: budget, guardMarginMs: margin });
    heldStart();
    void handleStartDirect(kPayload);
    await vi.advanceTimersByTimeAsync(budget + margin - 1);
    expect(uploads()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(uploads()).toMatchObject([
      { stage: 'start_direct_streaming', reason: 'direct_start_timeout', error: text },
    ]);
    expect(failureDialogStore.get()?.detail).toBeNull();
    expect(mirrorStore.get().isStreaming).toBe(true);
  });

  it('a failed start is ended by the next Stop', async () => {
    prepare();
    bridge.answer('start_direct_streaming', { success: false, error_message: 'TV rejected (x)' });
    await handleStartDirect(kPayload);
    await stopStream('manual');
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(1);
    expect(mirrorStore.get().isStreaming).toBe(false);
    expect(toasts).toContain('warning:推流已停止');
  });
});

describe('a success that arrives after Stop', () => {
  it.each([
    ['Stop while waiting', 1000, true],
    ['Stop after the 29 s wait', 29000, true],
    ['no Stop after the 29 s wait', 29000, false],
  ])('%s', async (_name, waitMs, stops) => {
    prepare();
    const answer = heldStart();
    void handleStartDirect(kPayload);
    await vi.advanceTimersByTimeAsync(waitMs);
    if (stops) {
      await stopStream('manual');
    }
    answer({ success: true });
    await flush();
    // A late success after a Stop is stopped again; without a Stop the view still runs.
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(stops ? 2 : 0);
    expect(mirrorStore.get().isStreaming).toBe(!stops);
    expect(toasts).not.toContain('success:已启动 Direct 极速投屏');
    expect(toasts.filter((t) => t === 'warning:推流已停止').length).toBe(stops ? 1 : 0);
  });

  it('a newer start keeps the stream that an older start answers late', async () => {
    prepare();
    const older = heldStart();
    void handleStartDirect(kPayload);
    await stopStream('manual');
    bridge.answer('start_direct_streaming', { success: true });
    await handleStartDirect(kPayload);
    older({ success: true });
    await flush();
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(1);
    expect(mirrorStore.get().isStreaming).toBe(true);
  });
});

describe('settings snapshot', () => {
  it.each([
    ['game is motion', { mode: 'game', fps: 25 }, 'direct', 'motion'],
    ['50 fps is motion', { fps: 50 }, 'webview_webrtc', 'motion'],
    ['720p at 8000k is motion', { resolution: '1280x720', bitrate: '8000k' }, 'direct', 'motion'],
    [
      '720p at 8001k is compatible',
      { resolution: '1280x720', bitrate: '8001k' },
      'direct',
      'compatible',
    ],
    [
      'RTSP keeps a stored profile',
      { rtspProfile: 'compatible', mode: 'game' },
      'rtsp',
      'compatible',
    ],
    ['RTSP computes an unknown one', { rtspProfile: 'odd', mode: 'game' }, 'rtsp', 'motion'],
    ['others always compute', { rtspProfile: 'motion' }, 'direct', 'compatible'],
  ] as const)('%s', (_name, patch, protocol, profile) => {
    patchMirror(patch);
    expect(takeSnapshot(protocol, mirrorStore.get()).rtspProfile).toBe(profile);
  });

  it('a bitrate that is no positive number reads as 15000', () => {
    patchMirror({ bitrate: 'fast' });
    expect(takeSnapshot('direct', mirrorStore.get())).toMatchObject({
      bitrateKbps: 15000,
      resolution: '1920x1080',
      fps: 25,
      mode: 'movie',
      fitMode: 'contain',
    });
  });
});

describe('stop and relaunch', () => {
  it('a failed stop keeps the stream flag and says why', async () => {
    prepare({ isStreaming: true, activeProtocol: 'direct' });
    bridge.fail('stop_direct_streaming', 'pipeline stuck');
    await stopStream('manual');
    expect(toasts).toEqual(['error:停止失败: pipeline stuck']);
    expect(mirrorStore.get().isStreaming).toBe(true);
  });

  it('a running direct session stops, waits 800 ms and starts again', async () => {
    prepare({ isStreaming: true, activeProtocol: 'direct' });
    const done = relaunch();
    await flush();
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(1);
    await vi.advanceTimersByTimeAsync(799);
    expect(bridge.callsOf('start_direct_streaming').length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(bridge.callsOf('start_direct_streaming').length).toBe(1);
    expect(toasts).toContain('success:已重新拉起原生直投');
    expect(logged()).toContain('[Relaunch] Restarting Pontiro stream to 192.168.1.50...');
  });

  it('an idle direct relaunch sends the launch message, and a failure is explained', async () => {
    prepare({ activeProtocol: 'direct' });
    bridge.answer('relaunch_direct_streaming', null);
    await relaunch();
    expect(bridge.callsOf('relaunch_direct_streaming')).toEqual([
      { host: '192.168.1.50', devicePort: 52358, deviceName: 'Desktop PC' },
    ]);
    expect(toasts).toEqual(['success:已发送原生直投拉起指令']);
    bridge.fail('relaunch_direct_streaming', 'send failed');
    await relaunch();
    await flush();
    expect(uploads()).toMatchObject([
      {
        stage: 'relaunch_direct_streaming',
        reason: 'direct_relaunch_failed',
        error: 'send failed',
      },
    ]);
  });

  it('a relaunch without a device only warns', async () => {
    await relaunch();
    expect(toasts).toEqual(['warning:未连接设备']);
  });

  it('a VPN-looking local address is warned about and used', async () => {
    prepare({ activeProtocol: 'direct' });
    bridge
      .answer('get_local_ip_for_target', '198.19.0.5')
      .answer('relaunch_direct_streaming', null);
    await relaunch();
    expect(logged().some((l) => l.startsWith('[Network Warning] 本机地址 198.19.0.5 疑似'))).toBe(
      true,
    );
    expect(bridge.callsOf('relaunch_direct_streaming').length).toBe(1);
  });

  it.each([
    ['198.18.0.1', true],
    ['198.19.255.255', true],
    ['198.20.0.1', false],
    ['100.64.0.1', true],
    ['100.127.255.1', true],
    ['100.128.0.1', false],
    ['169.254.10.2', true],
    ['192.168.1.2', false],
    ['not an address', false],
  ])('%s looks like a VPN address: %s', (address, vpn) => {
    expect(looksLikeVpnAddress(address)).toBe(vpn);
  });
});

describe('live fit mode', () => {
  it.each([
    ['direct', true, true, '[Direct] 缩放模式已切换为 fill'],
    ['direct', false, false, null],
    [
      'webview_webrtc',
      true,
      false,
      '[Mirror] 当前仅 Native WebRTC 和原生直投支持投屏中动态切换缩放模式',
    ],
  ] as const)('%s streaming=%s', async (protocol, streaming, commands, line) => {
    prepare({ activeProtocol: protocol, isStreaming: streaming, useNativeWebRTC: false });
    bridge.answer('update_direct_fit_mode', null);
    await handleUpdateFitMode('fill');
    expect(mirrorStore.get().fitMode).toBe('fill');
    expect(bridge.callsOf('update_direct_fit_mode')).toEqual(commands ? [{ fitMode: 'fill' }] : []);
    expect(logged()).toContain('[Mirror][切换缩放] mode=fill 源=1920x1080 目标=1920x1080');
    if (line !== null) {
      expect(logged()).toContain(line);
    }
  });

  it('a failed change is only logged', async () => {
    prepare({ activeProtocol: 'direct', isStreaming: true });
    bridge.fail('update_direct_fit_mode', 'Direct streaming is not running');
    await handleUpdateFitMode('cover');
    expect(logged()).toContain('[Direct Error] 动态切换缩放失败: Direct streaming is not running');
    expect(toasts).toEqual([]);
  });

  it('the debug sink hears of it only while runtime debug is on', async () => {
    const sink = vi.mocked(fetch);
    prepare({ runtimeDebugEnabled: false });
    await handleUpdateFitMode('cover');
    expect(sink).not.toHaveBeenCalled();
    patchMirror({ runtimeDebugEnabled: true });
    await handleUpdateFitMode('contain');
    expect(sink).toHaveBeenCalledTimes(1);
    const [url, init] = sink.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:7777/event');
    expect(JSON.parse(String(init.body))).toMatchObject({
      sessionId: 'webrtc-fitmode',
      runId: 'pre-fix',
      hypothesisId: 'A',
      location: 'MainLayout:handleUpdateFitMode',
      msg: '[DEBUG] fitMode toggled',
      data: { fitMode: 'contain', selectedSourceId: 'monitor-0', targetResolution: '1920x1080' },
    });
  });
});

describe('events of the main window', () => {
  let showView: ReturnType<typeof vi.fn<(view: string) => void>>;
  let unmount: () => void;

  beforeEach(async () => {
    bridge
      .answer('plugin:store|load', null)
      .answer('plugin:store|get', { value: null, exists: false })
      .answer('plugin:app|version', '1.5.663')
      .answer('get_direct_start_timeout_policy', { budget_ms: 26000, guard_margin_ms: 3000 })
      .answer('plugin:http|fetch', { status: 200, statusText: 'OK', body: '' })
      .answer('stop_mirroring', null)
      .answer('get_video_sources', []);
    showView = vi.fn<(view: string) => void>();
    unmount = mountMirroring({ currentView: () => 'media', showView });
    await flush();
  });

  afterEach(() => unmount());

  const lost = { session_id: 1, channel: 'video', host: '192.168.1.50', port: 27183 };

  it.each([
    ['direct and streaming', 'direct', true, true],
    ['direct and idle', 'direct', false, false],
    ['a WebRTC session', 'webview_webrtc', true, false],
  ] as const)('a lost channel during %s', async (_name, protocol, streaming, acts) => {
    prepare({ activeProtocol: protocol, isStreaming: streaming });
    bridge.emit('pontiro-channel-lost', { ...lost, attempts: 5, elapsed_ms: 12400, message: 'x' });
    await flush();
    expect(logged()).toContain(
      '[Direct] 通道丢失 channel=video 192.168.1.50:27183 attempts=5 elapsed=12400ms',
    );
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(acts ? 1 : 0);
    expect(toasts).toEqual(
      acts
        ? [
            'warning:投屏已中断：电视端 视频 通道 12 秒内重连 5 次都没有成功，请确认电视是否还在运行投屏应用。',
          ]
        : [],
    );
  });

  it.each([
    ['direct', false],
    ['rtsp', true],
  ] as const)('"Process terminated" while %s leaves streaming=%s', async (protocol, after) => {
    prepare({ activeProtocol: protocol, isStreaming: true });
    bridge.emit('ffmpeg-log', '[ffmpeg] Process terminated with code 1');
    await flush();
    expect(mirrorStore.get().isStreaming).toBe(after);
    expect(logged()).toContain('[ffmpeg] Process terminated with code 1');
    expect(logged().includes('推流已结束')).toBe(!after);
  });

  it('the network warning is kept and logged', async () => {
    const warning = {
      session_id: 1,
      channel: 'audio',
      host: '192.168.1.50',
      port: 27184,
      message: 'timeout',
      error_kind: 'timeout',
      consecutive_timeouts: 3,
    };
    bridge.emit('pontiro-network-warning', warning);
    await flush();
    expect(mirrorStore.get().pontiroNetworkWarning).toEqual(warning);
    expect(logged()).toContain(
      '[Pontiro] 疑似防火墙拦截: audio 端口 192.168.1.50:27184 连续 3 次超时',
    );
  });

  it('the tray item shows the mirroring view and stops a running session', async () => {
    bridge.emit('tray-mirror-click');
    await flush();
    expect(showView).toHaveBeenCalledWith('mirror');
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(0);
    prepare({ activeProtocol: 'direct', isStreaming: true });
    bridge.emit('tray-mirror-click');
    await flush();
    expect(bridge.callsOf('stop_direct_streaming').length).toBe(1);
    expect(logged()).toContain(
      '[Mirror] tray-mirror-click received isStreaming=true currentView=media',
    );
  });

  it('unmount removes the listeners and stops the RTSP sender', async () => {
    unmount();
    expect(bridge.listenerCount('pontiro-channel-lost')).toBe(0);
    expect(bridge.listenerCount('tray-mirror-click')).toBe(0);
    expect(bridge.callsOf('stop_mirroring').length).toBe(1);
    unmount = () => undefined;
  });

  it('logs the streaming changes with the current view', async () => {
    patchMirror({ isStreaming: true });
    expect(logged()).toContain('[Mirror] isStreaming changed false -> true, currentView=media');
  });
});

describe('mirroring log', () => {
  it('drops a repeat within 1.5 s and keeps the last 100 lines', async () => {
    mirrorLog('same');
    await vi.advanceTimersByTimeAsync(1499);
    mirrorLog('same');
    await vi.advanceTimersByTimeAsync(1);
    mirrorLog('same');
    expect(logged().filter((line) => line === 'same').length).toBe(2);
    for (let i = 0; i < 120; i += 1) {
      mirrorLog(`line ${i}`);
    }
    const lines = mirrorStore.get().logLines;
    expect(lines.length).toBe(100);
    expect(lines[0]).toBe('line 20');
    expect(bridge.callsOf('log_message').every((args) => args.level === 'info')).toBe(true);
  });

  it('forgets texts older than 6 s once more than 200 are remembered', async () => {
    for (let i = 0; i < 150; i += 1) {
      mirrorLog(`old ${i}`);
    }
    await vi.advanceTimersByTimeAsync(6001);
    for (let i = 0; i < 50; i += 1) {
      mirrorLog(`new ${i}`);
    }
    expect(rememberedTextCount()).toBe(200);
    mirrorLog('new 50');
    expect(rememberedTextCount()).toBe(51);
  });

  it('feeds the debug-log panel with its level', () => {
    mirrorLog('[Error] broken');
    mirrorLog('[Warning] shaky');
    mirrorLog('[Direct] fine');
    expect(debugLogStore.get().entries.map((e) => e.level)).toEqual(['warn', 'warn', 'info']);
  });
});
