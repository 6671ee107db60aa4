import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetReportedFailuresForTests } from '@/features/mirror/explanations';
import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import {
  handleStartNativeWebRtc,
  handleStartWebviewWebRtc,
  laterFlows,
  relaunch,
  resetOrchestrationForTests,
  stopStream,
} from '@/features/mirror/orchestration';
import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { VideoSource } from '@/features/mirror/types/source';
import { installWebRtcFlows, resetWebRtcFlowsForTests } from '@/features/mirror/webrtc/flow';
import { resetGate, startCooldown } from '@/features/mirror/webrtc/gate';
import { sessionForTests } from '@/features/mirror/webrtc/session';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

// ---- the page's media and network objects, as far as the sender uses them

class FakeTrack {
  onended: (() => void) | null = null;
  enabled = true;
  contentHint = '';
  stopped = false;
  constructor(
    readonly kind: 'video' | 'audio',
    readonly label = kind,
  ) {}
  stop() {
    this.stopped = true;
  }
  getSettings() {
    return { width: 1280, height: 720, frameRate: 30 };
  }
}

class FakeStream {
  readonly tracks: FakeTrack[];
  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }
  getTracks() {
    return this.tracks;
  }
  getVideoTracks() {
    return this.tracks.filter((track) => track.kind === 'video');
  }
  getAudioTracks() {
    return this.tracks.filter((track) => track.kind === 'audio');
  }
  addTrack(track: FakeTrack) {
    this.tracks.push(track);
  }
}

const sockets: FakeSocket[] = [];

class FakeSocket {
  static readonly OPEN = 1;
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    sockets.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
}

const peers: FakePeer[] = [];

class FakePeer {
  connectionState = 'new';
  closed = false;
  onicecandidate: ((event: { candidate: unknown }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  remote: unknown = null;
  constructor() {
    peers.push(this);
  }
  addTrack() {}
  getSenders() {
    return [
      {
        track: { kind: 'video' },
        getParameters: () => ({ encodings: [] }),
        setParameters: async () => undefined,
      },
    ];
  }
  async createOffer() {
    return {
      type: 'offer',
      sdp: 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n',
    };
  }
  async setLocalDescription() {}
  async setRemoteDescription(description: unknown) {
    this.remote = description;
  }
  async addIceCandidate() {}
  async getStats() {
    return new Map();
  }
  close() {
    this.closed = true;
  }
  moveTo(state: string) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

// ---- fixtures

const kTv: DeviceRecord = {
  id: 'remote-192.168.1.50',
  name: '客厅电视',
  ip: '192.168.1.50',
  model: 'TV',
  status: 'online',
  deviceId: null,
  raw: { ip: '192.168.1.50', manual: true },
};

const kScreen = {
  id: 'monitor-0',
  name: 'screen',
  type: 'monitor',
  thumbnail: null,
  app_icon: null,
  width: 1920,
  height: 1080,
} as VideoSource;

const kGame = {
  resolution: '1280x720',
  fps: 30,
  audio: false,
  bitrate: 8000,
  fitMode: 'contain',
  mode: 'game',
  useNative: true,
};

let bridge: FakeBridge;
let toasts: string[];
let unwatch: () => void;
let capture: { resolve: (stream: FakeStream) => void; reject: (error: unknown) => void };
let captured: FakeStream;

const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetMirrorStoreForTests();
  resetOrchestrationForTests();
  resetMirrorLogForTests();
  resetReportedFailuresForTests();
  resetWebRtcFlowsForTests();
  resetGate();
  installWebRtcFlows();
  sockets.length = 0;
  peers.length = 0;
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('RTCPeerConnection', FakePeer);
  vi.stubGlobal('MediaStream', FakeStream);
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.resolve({ ok: true, text: async () => 'OK', json: async () => ({}) })),
  );
  captured = new FakeStream([new FakeTrack('video')]);
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: {
      getDisplayMedia: vi.fn(
        () =>
          new Promise((resolve, reject) => {
            capture = { resolve, reject };
          }),
      ),
    },
  });
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('auto_upload_mirror_failure_logs', { skipped: false })
    .answer('check_host_reachable', true)
    .answer('start_signaling_server', 18296)
    .answer('get_local_ip_for_target', '192.168.1.20')
    .answer('send_command', null)
    .answer('auto_save_webrtc_log', null)
    .answer('get_video_sources', [kScreen])
    .answer('get_thumbnail', null)
    .answer('stop_frame_tick', null);
  patchMirror({ connectedDevice: kTv, sources: [kScreen], selectedSourceId: 'monitor-0' });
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
});

afterEach(() => {
  unwatch();
  resetGate();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// Starts an in-page session and brings it to an open room socket.
async function runningSession() {
  await handleStartWebviewWebRtc(kGame);
  await flush();
  capture.resolve(captured);
  await vi.advanceTimersByTimeAsync(1000);
  await flush();
  sockets[0]!.open();
  await flush();
}

describe('the WebRTC start', () => {
  it.each([
    [
      'in the cool-down',
      () => startCooldown(),
      'warning:正在重置投屏状态，约 2 秒后开始校验投屏源',
    ],
    ['without a television', () => patchMirror({ connectedDevice: null }), 'warning:请先选择设备'],
  ])('is refused %s', async (_, arrange, warning) => {
    arrange();
    await handleStartWebviewWebRtc(kGame);
    expect(toasts).toEqual([warning]);
    expect(bridge.callsOf('check_host_reachable')).toEqual([]);
    expect(mirrorStore.get().isStreaming).toBe(false);
  });

  it('needs a listed source for the native engine, not for the in-page sender', async () => {
    patchMirror({ selectedSourceId: 'window-1' });
    await handleStartNativeWebRtc(kGame);
    expect(toasts).toEqual(['warning:当前未找到可用投屏源，请重新选择投屏源']);
    await handleStartWebviewWebRtc(kGame);
    expect(bridge.callsOf('check_host_reachable')).toEqual([{ ip: '192.168.1.50' }]);
  });

  it.each([
    [
      'an unreachable television',
      () => bridge.answer('check_host_reachable', false),
      '[Connection] Device 192.168.1.50 unreachable.',
      'warning:无法连接到设备，请确认设备在线或重新选择',
      true,
    ],
    [
      'a failed check',
      () => bridge.fail('check_host_reachable', 'ping: denied'),
      '[Connection Error] ping: denied',
      'error:连接检查失败',
      false,
    ],
  ])('ends at %s', async (_, arrange, line, shown, dialog) => {
    arrange();
    await handleStartWebviewWebRtc(kGame);
    expect(toasts).toContain(shown);
    expect(logged()).toContain(line);
    expect(mirrorStore.get()).toMatchObject({
      isStreaming: false,
      webRtcSessionToken: 0,
      currentRoom: '',
      isConnectModalOpen: dialog,
    });
    expect(navigator.mediaDevices.getDisplayMedia).not.toHaveBeenCalled();
  });

  it('hands a reachable start to the in-page sender with a fresh room', async () => {
    await handleStartWebviewWebRtc(kGame);
    const state = mirrorStore.get();
    expect(state).toMatchObject({
      isStreaming: true,
      webRtcSessionToken: 1,
      startGatePhase: 'idle',
    });
    expect(state.currentRoom).toMatch(/^remote-192_168_1_50-\d+-1-[0-9a-f]{32}$/);
    expect(logged()).toContain(`[Session] WebRTC room=${state.currentRoom}`);
    expect(navigator.mediaDevices.getDisplayMedia).toHaveBeenCalledTimes(1);
  });
});

describe('the screen capture', () => {
  it.each([
    ['a refusal', () => capture.reject(new DOMException('denied', 'NotAllowedError')), 0],
    ['another failure', () => capture.reject(new Error('no screen')), 1],
  ])('ends the attempt on %s', async (_, fail, uploads) => {
    await handleStartWebviewWebRtc(kGame);
    await flush();
    fail();
    await flush();
    expect(toasts).toContain('error:获取屏幕权限失败');
    expect(
      logged().some((line) => line.startsWith('[Error] 获取屏幕失败 (可能是权限拒绝或用户取消): ')),
    ).toBe(true);
    expect(bridge.callsOf('auto_upload_mirror_failure_logs')).toHaveLength(uploads);
    expect(mirrorStore.get().isStreaming).toBe(false);
    expect(bridge.callsOf('start_signaling_server')).toEqual([]);
  });

  it('ends at once in a web view without WebRTC, as the window is', async () => {
    vi.stubGlobal('RTCPeerConnection', undefined);
    await handleStartWebviewWebRtc(kGame);
    await flush();
    expect(navigator.mediaDevices.getDisplayMedia).not.toHaveBeenCalled();
    expect(toasts).toContain('error:获取屏幕权限失败');
    const [upload] = bridge.callsOf('auto_upload_mirror_failure_logs');
    expect(upload!.context).toMatchObject({
      protocol: 'webrtc',
      transport: 'webview',
      stage: 'display_capture',
      reason: 'get_display_media_failed',
    });
    expect(mirrorStore.get().isStreaming).toBe(false);
  });
});

describe('stale callbacks of an ended attempt', () => {
  it('a stop during the reachability check waits for the start, then ends it', async () => {
    let reply: (value: boolean) => void = () => undefined;
    bridge.handle('check_host_reachable', () => new Promise((resolve) => (reply = resolve)));
    const start = handleStartWebviewWebRtc(kGame);
    await flush();
    const stop = stopStream('manual');
    await flush();
    expect(logged().some((line) => line.startsWith('[WebRTC Stop]'))).toBe(false);
    reply(true);
    await start;
    await stop;
    const lines = logged();
    const room = lines.findIndex((line) => line.startsWith('[Session] WebRTC room='));
    expect(room).toBeGreaterThan(-1);
    expect(lines.indexOf('[WebRTC Stop] 进入重置流程，reason=manual')).toBeGreaterThan(room);
    expect(mirrorStore.get()).toMatchObject({ isStreaming: false, currentRoom: '' });
    capture.resolve(captured);
    await vi.advanceTimersByTimeAsync(2000);
    expect(logged()).toContain('[Info] 用户在选择屏幕期间取消了推流');
    expect(bridge.callsOf('start_signaling_server')).toEqual([]);
  });

  it('a stop while the screen picker is open ends the attempt without a peer connection', async () => {
    await handleStartWebviewWebRtc(kGame);
    await flush();
    await stopStream('manual');
    capture.resolve(captured);
    await vi.advanceTimersByTimeAsync(2000);
    expect(logged()).toContain('[Info] 用户在选择屏幕期间取消了推流');
    expect(captured.getVideoTracks()[0]!.stopped).toBe(true);
    expect(bridge.callsOf('start_signaling_server')).toEqual([]);
    expect(peers).toEqual([]);
  });

  it('the old socket and peer connection act no more after the stop', async () => {
    await runningSession();
    expect(peers).toHaveLength(1);
    const socket = sockets[0]!;
    const peer = peers[0]!;
    await stopStream('manual');
    const stops = logged().filter((line) => line.startsWith('[WebRTC Stop]')).length;
    socket.onmessage?.({ data: JSON.stringify({ type: 'ready', sender: 'tv' }) });
    socket.onclose?.({ code: 1006, reason: '' });
    socket.onerror?.();
    peer.moveTo('failed');
    await vi.advanceTimersByTimeAsync(3000);
    expect(peers).toHaveLength(1);
    expect(logged().filter((line) => line.startsWith('[Legacy WebRTC Error]'))).toEqual([]);
    expect(logged().filter((line) => line.startsWith('[WebRTC Stop]')).length).toBe(stops);
    expect(bridge.callsOf('auto_upload_mirror_failure_logs')).toEqual([]);
  });

  it('a socket closed before "connected" is one start-up failure that stops the session', async () => {
    await runningSession();
    sockets[0]!.onclose?.({ code: 1006, reason: '' });
    sockets[0]!.onclose?.({ code: 1006, reason: '' });
    await vi.advanceTimersByTimeAsync(0);
    expect(logged()).toContain(
      '[Legacy WebRTC Error][signaling_socket_closed] WebSocket closed code=1006 reason=none',
    );
    expect(logged()).toContain('[WebRTC Stop] 进入重置流程，reason=legacy_signaling_socket_closed');
    expect(bridge.callsOf('auto_upload_mirror_failure_logs')).toHaveLength(1);
  });

  it('after "connected" a failed connection only logs', async () => {
    await runningSession();
    peers[0]!.moveTo('connected');
    peers[0]!.moveTo('failed');
    sockets[0]!.onclose?.({ code: 1006, reason: '' });
    await flush();
    expect(logged()).toContain('[Warning] 连接断开，但保持屏幕共享状态，等待用户操作...');
    expect(mirrorStore.get().isStreaming).toBe(true);
  });
});

describe('the room messages', () => {
  it('ignores its own echoes and builds a new offer for each "ready"', async () => {
    await runningSession();
    const socket = sockets[0]!;
    expect(socket.sent.map((message) => [message.type, message.sender])).toEqual([['offer', 'pc']]);
    socket.onmessage?.({ data: JSON.stringify(socket.sent[0]) });
    socket.onmessage?.({ data: JSON.stringify({ type: 'ready' }) });
    await flush();
    expect(peers).toHaveLength(2);
    expect(peers[0]!.closed).toBe(true);
    socket.onmessage?.({ data: JSON.stringify({ type: 'answer', sdp: 'v=0' }) });
    await flush();
    expect(peers[1]!.remote).toEqual({ type: 'answer', sdp: 'v=0' });
    socket.onmessage?.({ data: JSON.stringify({ type: 'ice_restart' }) });
    expect(logged()).toContain(
      '[WS] 大屏端请求 ICE Restart: unknown，当前保留故障现场，不执行自动重连',
    );
    // The launch went out after the first offer, to both ports.
    const launches = bridge
      .callsOf('send_command')
      .map((args) => args.params as Record<string, unknown>);
    expect(launches.map((params) => [params.event_name, params.device_port])).toEqual([
      ['start_ov', 52358],
      ['start_ov', 52359],
    ]);
    expect(launches[0]!.event_data).toMatchObject({
      args: { params: { ws_url: `ws://192.168.1.20:18296/ws/${mirrorStore.get().currentRoom}` } },
    });
  });
});

describe('the signaling port', () => {
  it('uses the port the server answered for the room address, reaching it on loopback', async () => {
    bridge.answer('start_signaling_server', 40123);
    await runningSession();
    const room = mirrorStore.get().currentRoom;
    expect(logged()).toContain('[Step 2] 启动信令服务器 (尝试端口 18296)...');
    expect(bridge.callsOf('start_signaling_server')).toEqual([{ port: 18296 }]);
    expect(sockets[0]!.url).toBe(`ws://127.0.0.1:40123/ws/${room}`);
    expect(mirrorStore.get().signalingAddress).toBe(`ws://192.168.1.20:40123/ws/${room}`);
    const [launch] = bridge
      .callsOf('send_command')
      .map((args) => args.params as Record<string, unknown>);
    expect(launch!.event_data).toMatchObject({
      action: 'start_ov',
      pkg: 'tv.zuno.velmoracast.pchelper',
      splash: -1,
      args: {
        url: 'webrtc',
        params: {
          ws_url: `ws://192.168.1.20:40123/ws/${room}`,
          device_name: 'VelmoraPC端',
          port: 52358,
        },
      },
    });
  });
});

describe('stop and relaunch', () => {
  it('stops: close commands, the saved log, the cool-down and the warning', async () => {
    await runningSession();
    await stopStream('manual');
    const closes = bridge
      .callsOf('send_command')
      .map((args) => args.params as Record<string, unknown>)
      .filter((params) => params.event_name === 'ov_cmd');
    expect(closes.map((params) => params.device_port)).toEqual([52358, 52359]);
    expect(closes[0]).toMatchObject({
      action: 'ov_cmd',
      from: 'velmora_desktop',
      device_id: 'remote-192.168.1.50',
    });
    const saved = bridge.callsOf('auto_save_webrtc_log')[0]!.logs as string[];
    expect(saved.slice(-2)).toEqual([
      '[WebRTC Stop] 进入重置流程，reason=manual',
      '[Stop] 发送关闭指令到 192.168.1.50 (ports: 52358,52359)...',
    ]);
    expect(mirrorStore.get()).toMatchObject({
      isStreaming: false,
      signalingAddress: '',
      startGatePhase: 'cooldown',
    });
    expect(toasts).toContain(
      'warning:WebRTC 投屏已停止，正在重置投屏状态，约 2 秒后开始校验投屏源',
    );
    expect(captured.getVideoTracks()[0]!.stopped).toBe(true);
  });

  it('a relaunch of a running session waits for the gate, then starts and says so', async () => {
    await runningSession();
    const done = relaunch();
    await vi.advanceTimersByTimeAsync(800);
    // Still in the cool-down: nothing started yet.
    expect(bridge.callsOf('check_host_reachable')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(bridge.callsOf('check_host_reachable')).toHaveLength(2);
    expect(toasts).toContain('success:已重新拉起 WebRTC');
    expect(toasts.filter((text) => text.includes('约'))).toHaveLength(1);
  });

  it('a relaunch whose source did not come back shows the gate warning, not success', async () => {
    await runningSession();
    bridge.answer('get_video_sources', []);
    const done = relaunch();
    await vi.advanceTimersByTimeAsync(3000);
    await done;
    expect(toasts).toContain('warning:当前投屏源还未恢复稳定，请刷新并重新选择投屏源后再试');
    expect(toasts).not.toContain('success:已重新拉起 WebRTC');
    expect(bridge.callsOf('check_host_reachable')).toHaveLength(1);
  });

  it('a relaunch while idle sends the launch for the current room again', async () => {
    patchMirror({
      activeProtocol: 'webview_webrtc',
      currentRoom: 'room-1',
      signalingAddress: 'ws://x:40000/ws/room-1',
    });
    await relaunch();
    const params = bridge
      .callsOf('send_command')
      .map((args) => args.params as Record<string, unknown>);
    expect(params.map((entry) => entry.device_port)).toEqual([52358, 52359]);
    expect(params[0]!.event_data).toMatchObject({
      args: { params: { ws_url: 'ws://192.168.1.20:40000/ws/room-1' } },
    });
    expect(toasts).toEqual(['success:已发送 WebRTC 拉起指令']);
  });

  it('a relaunch without a room asks for a new start', async () => {
    patchMirror({ activeProtocol: 'webview_webrtc' });
    await relaunch();
    expect(toasts).toEqual(['warning:当前没有可重拉起的 WebRTC 会话，请重新开始投屏']);
  });
});

describe('the RTSP start', () => {
  it("takes the network recommendation of the WebRTC flow: the tier's movie preset", async () => {
    bridge.answer('assess_cast_network', {
      network_tier: 'weak',
      reason: '当前通过 2.4G Wi-Fi 连接',
    });
    patchMirror({ mode: 'movie' });
    await laterFlows.applyRecommendation('rtsp');
    expect(bridge.callsOf('assess_cast_network')).toEqual([{ targetIp: '192.168.1.50' }]);
    expect(mirrorStore.get().launchSettings).toMatchObject({
      protocol: 'rtsp',
      recommendationApplied: true,
      networkTier: 'weak',
    });
    // A custom mode keeps the panel's values and asks nothing.
    patchMirror({ mode: 'custom' });
    await laterFlows.applyRecommendation('rtsp');
    expect(bridge.callsOf('assess_cast_network')).toHaveLength(1);
  });
});

describe('the canvas path', () => {
  class FakeVideo {
    muted = false;
    playsInline = false;
    autoplay = false;
    srcObject: unknown = null;
    readyState = 4;
    paused = false;
    ended = false;
    videoWidth = 1920;
    videoHeight = 1200;
    play = vi.fn(async () => undefined);
    addEventListener() {}
    removeEventListener() {}
  }

  // What reaches the canvas on the page: the picture's rectangle, or black alone.
  const pagePaints: unknown[] = [];
  class FakeCanvas {
    width = 0;
    height = 0;
    readonly stream = new FakeStream([new FakeTrack('video')]);
    private readonly context = {
      canvas: this,
      fillRect: () => pagePaints.push('black'),
      drawImage: (_: unknown, ...rect: number[]) => pagePaints.push(rect),
    };
    getContext = () => this.context;
    captureStream = vi.fn(() => this.stream);
  }

  class FakeFrame {
    closed = false;
    close() {
      this.closed = true;
    }
  }

  const workers: FakeWorker[] = [];
  class FakeWorker {
    readonly posted: unknown[] = [];
    terminated = false;
    onmessage: ((event: { data: unknown }) => void) | null = null;
    constructor(readonly url: URL) {
      workers.push(this);
    }
    postMessage(message: unknown) {
      this.posted.push(message);
    }
    terminate() {
      this.terminated = true;
    }
    // The worker hands a drawn frame back.
    answer(frame: FakeFrame) {
      this.onmessage?.({ data: frame });
    }
  }

  // Frames that reached the outgoing track.
  const written: FakeFrame[] = [];

  let canvas: FakeCanvas;
  let video: FakeVideo;

  beforeEach(() => {
    pagePaints.length = 0;
    workers.length = 0;
    written.length = 0;
    canvas = new FakeCanvas();
    video = new FakeVideo();
    const create = document.createElement.bind(document);
    vi.spyOn(document, 'createElement').mockImplementation(((tag: string) =>
      tag === 'canvas' ? canvas : tag === 'video' ? video : create(tag)) as typeof create);
    vi.stubGlobal('Worker', FakeWorker);
    vi.stubGlobal('OffscreenCanvas', class {});
    vi.stubGlobal(
      'MediaStreamTrackProcessor',
      class {
        readonly readable = { frames: true };
      },
    );
    vi.stubGlobal(
      'MediaStreamTrackGenerator',
      class extends FakeTrack {
        readonly writable = {
          getWriter: () => ({
            write: async (frame: FakeFrame) => {
              written.push(frame);
            },
          }),
        };
        constructor() {
          super('video');
        }
      },
    );
    bridge.answer('start_frame_tick', null);
    patchMirror({ fitMode: 'contain' });
  });

  async function canvasSession() {
    await handleStartWebviewWebRtc({
      ...kGame,
      resolution: '1920x1080',
      mode: 'movie',
      useNative: false,
      fps: 60,
    });
    await flush();
    capture.resolve(captured);
    await flush();
  }

  const draws = () =>
    workers.flatMap((worker) =>
      worker.posted.filter((message) => (message as { type: string }).type === 'draw'),
    );

  it('draws in a worker once per frame tick, by the fit mode of that tick', async () => {
    await canvasSession();
    expect(bridge.callsOf('start_frame_tick')).toEqual([{ fps: 60 }]);
    expect(workers).toHaveLength(1);
    expect(workers[0]!.posted[0]).toEqual({
      type: 'start',
      width: 1920,
      height: 1080,
      frames: { frames: true },
    });
    // The page's own clock never draws.
    await vi.advanceTimersByTimeAsync(5000);
    expect(draws()).toEqual([]);
    bridge.emit('frame-tick');
    bridge.emit('frame-tick');
    patchMirror({ fitMode: 'cover' });
    bridge.emit('frame-tick');
    video.readyState = 1;
    bridge.emit('frame-tick');
    expect(draws()).toEqual([
      { type: 'draw', picture: true, fitMode: 'contain' },
      { type: 'draw', picture: true, fitMode: 'contain' },
      { type: 'draw', picture: true, fitMode: 'cover' },
      { type: 'draw', picture: false, fitMode: 'cover' },
    ]);
    video.ended = true;
    bridge.emit('frame-tick');
    expect(draws()).toHaveLength(4);
    expect(pagePaints).toEqual([]);
    // The worker's frames are what goes out; the page's canvas is never captured.
    expect(canvas.captureStream).not.toHaveBeenCalled();
    expect(sessionForTests().localStream?.getVideoTracks()[0]).toHaveProperty('writable');
    await stopStream('manual');
    expect(workers[0]!.terminated).toBe(true);
    expect(bridge.listenerCount('frame-tick')).toBe(0);
  });

  // The outgoing track is written on the page only: handed to the worker, one run's track took
  // no frame at all.
  it("writes the worker's frames into the outgoing track from the page", async () => {
    await canvasSession();
    const frames = [1, 2, 3].map(() => new FakeFrame());
    workers[0]!.answer(frames[0]!);
    await flush();
    workers[0]!.answer(frames[1]!);
    await flush();
    expect(written).toEqual([frames[0], frames[1]]);
    // A frame still on its way when the session stops is released, not sent.
    await stopStream('manual');
    workers[0]!.answer(frames[2]!);
    expect(written).toHaveLength(2);
    expect(frames.map((frame) => frame.closed)).toEqual([false, false, true]);
  });

  it('draws on the page where the browser cannot hand frames to a worker', async () => {
    vi.stubGlobal('MediaStreamTrackProcessor', undefined);
    await canvasSession();
    await vi.advanceTimersByTimeAsync(5000);
    expect(pagePaints).toEqual([]);
    bridge.emit('frame-tick');
    patchMirror({ fitMode: 'cover' });
    bridge.emit('frame-tick');
    video.paused = true;
    bridge.emit('frame-tick');
    expect(pagePaints).toEqual([
      'black',
      [96, 0, 1728, 1080],
      'black',
      [0, -60, 1920, 1200],
      'black',
    ]);
    // A paused video is played again.
    expect(video.play).toHaveBeenCalled();
    expect(workers).toEqual([]);
    expect(canvas.captureStream).toHaveBeenCalledWith(60);
    expect(logged()).toContain('[Step 1.2] 画面标准化完成，输出 1920x1080');
  });
});
