// The in-page WebRTC sender ("WebView WebRTC"): the page captures the screen, letterboxes it
// onto a canvas redrawn on the back end's "frame-tick" (or sends the captured track as it is in
// game mode and at 4K), and sends it through its own peer connection, negotiated with the
// television's receiver app through a room of the signaling server.

import { startFrameTick, stopFrameTick } from '@/features/mirror/api/frame-tick';
import { sendCommand } from '@/features/mirror/api/send-command';
import { startSignalingServer } from '@/features/mirror/api/start-signaling-server';
import { postDebugEvent } from '@/features/mirror/debug-sink';
import { reportMirrorFailure } from '@/features/mirror/explanations';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { bitrateKbpsOf, localAddressFor, stopStream } from '@/features/mirror/orchestration';
import { deviceAddress, isWebRtcProtocol, mirrorStore, patchMirror } from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { LaunchSettings } from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { type Letterbox, startLetterbox } from '@/features/mirror/webrtc/letterbox';
import { macAudio } from '@/features/mirror/webrtc/mac-audio';
import { kDefaultSignalingPort, launchPorts, roomAddress } from '@/features/mirror/webrtc/room';
import { rewriteOffer } from '@/features/mirror/webrtc/sdp';
import { metricsLine, readStats, type StatsCounters } from '@/features/mirror/webrtc/stats';
import { listen, type Unlisten } from '@/lib/bridge';
import { serviceSettings } from '@/lib/service-settings';
import { reportClick } from '@/lib/tracking';
import { toast } from '@/lib/ui/notify';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

export const kReceiverPackage = 'tv.zuno.velmoracast.pchelper';
const kStatsEveryMs = 2000;
const kMetricsEveryMs = 4000;
const kHealthPauseMs = 1000;

export type InPageStart = {
  devicePart: string;
  token: number;
  room: string;
  source: VideoSource | null;
  launch: LaunchSettings;
};

type Attempt = {
  token: number;
  id: string;
  completed: boolean;
  handled: boolean;
  device: DeviceRecord | null;
  sourceId: string | null;
};

type Session = {
  localStream: MediaStream | null;
  canvasStream: MediaStream | null;
  video: HTMLVideoElement | null;
  canvas: HTMLCanvasElement | null;
  letterbox: Letterbox | null;
  unlistenTick: Unlisten | null;
  pc: RTCPeerConnection | null;
  ws: WebSocket | null;
  statsTimer: ReturnType<typeof setInterval> | undefined;
  attempt: Attempt | null;
  counters: StatsCounters;
  lastMetricsAt: number;
  // The attempt's values, from its launch settings.
  width: number;
  height: number;
  fps: number;
  kbps: number;
  mode: string;
  audio: boolean;
};

const session: Session = {
  localStream: null,
  canvasStream: null,
  video: null,
  canvas: null,
  letterbox: null,
  unlistenTick: null,
  pc: null,
  ws: null,
  statsTimer: undefined,
  attempt: null,
  counters: { bytesSent: 0, at: 0 },
  lastMetricsAt: 0,
  width: 1920,
  height: 1080,
  fps: 25,
  kbps: 15000,
  mode: 'movie',
  audio: false,
};

const isMac = () => isMacUserAgent(userAgent());

export function contentHintOf(mode: string): string {
  return mode === 'office' ? 'text' : mode === 'movie' ? 'detail' : 'motion';
}

export function isCurrent(token: number): boolean {
  const state = mirrorStore.get();
  return state.webRtcSessionToken === token && isWebRtcProtocol(state.activeProtocol);
}

const attemptCurrent = (attempt: Attempt) =>
  session.attempt === attempt && isCurrent(attempt.token);

// The signaling socket's state for the stop's debug line.
export function socketStateText(): string {
  const ws = session.ws;
  if (ws === null) {
    return 'null';
  }
  const names = ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'];
  return names[ws.readyState] ?? `UNKNOWN(${ws.readyState})`;
}

function castEvent(id: 'CAST_SUCCESS' | 'CAST_FAIL', extra: Record<string, unknown>): void {
  void reportClick({
    id,
    name: id === 'CAST_SUCCESS' ? '投屏成功' : '投屏失败',
    extra: { protocol: 'webrtc', type: 'legacy', ...extra },
  });
}

function uploadFailure(attempt: Attempt | null, stage: string, reason: string, error: string) {
  const device = attempt?.device ?? mirrorStore.get().connectedDevice;
  reportMirrorFailure({
    protocol: 'webrtc',
    transport: 'webview',
    stage,
    reason,
    error,
    attempt_id: attempt?.id ?? null,
    device_name: device?.name ?? null,
    device_ip: device === null ? null : deviceAddress(device),
    source_id: attempt?.sourceId ?? null,
  });
}

// A start-up failure of the current attempt, handled once: reported and the session stopped.
export function handleWebViewStartupFailure(
  attempt: Attempt | null,
  stage: string,
  error: string,
  reason: string,
): void {
  const state = mirrorStore.get();
  if (state.useNativeWebRTC || attempt === null || !attemptCurrent(attempt)) {
    return;
  }
  if (attempt.handled || attempt.completed) {
    return;
  }
  attempt.handled = true;
  mirrorLog(`[Legacy WebRTC Error][${stage}] ${error}`);
  uploadFailure(attempt, stage, reason, error);
  castEvent('CAST_FAIL', { stage, error });
  void stopStream(`legacy_${reason}`);
}

const errorText = (error: unknown): string =>
  error instanceof Error ? `${error.name}: ${error.message}` : String(error);

// ---- launch and close commands

export function launchPayload(wsUrl: string) {
  return {
    action: 'start_ov',
    pkg: kReceiverPackage,
    from: 'velmora_desktop',
    splash: -1,
    args: { url: 'webrtc', params: { ws_url: wsUrl, device_name: 'VelmoraPC端', port: 52358 } },
  };
}

export const kClosePayload = {
  args: { intention: 'ov_close', from: 'velmora_desktop', data: { pkgs: [kReceiverPackage] } },
};

export async function launchTvWebRtcReceiver(
  localIp: string,
  port: number,
  devicePart: string,
  room: string,
): Promise<void> {
  const device = mirrorStore.get().connectedDevice;
  if (device === null) {
    return;
  }
  const tvAddress = deviceAddress(device);
  const wsUrl = roomAddress(localIp, port, room);
  const ports = launchPorts(typeof device.port === 'number' ? device.port : undefined);
  mirrorLog(`发送 WebRTC 指令: ${wsUrl} -> ${tvAddress} (ports: ${ports.join(',')})`);
  for (const target of ports) {
    try {
      await sendCommand({
        device_ip: tvAddress,
        device_port: target,
        event_name: 'start_ov',
        event_data: launchPayload(wsUrl),
        device_id: devicePart,
      });
    } catch (error) {
      mirrorLog(`[UDP Error] Failed to send to port ${target}: ${String(error)}`);
    }
  }
}

// ---- media

function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) {
    track.stop();
  }
}

export function stopStatsMonitoring(): void {
  if (session.statsTimer !== undefined) {
    clearInterval(session.statsTimer);
    session.statsTimer = undefined;
  }
  session.counters = { bytesSent: 0, at: 0 };
  session.lastMetricsAt = 0;
}

async function pollStats(): Promise<void> {
  const pc = session.pc;
  if (pc === null) {
    return;
  }
  const report = await pc.getStats();
  const now = Date.now();
  const entries: Record<string, unknown>[] = [];
  report.forEach((entry: Record<string, unknown>) => entries.push(entry));
  const reading = readStats(entries, session.counters, now);
  if (reading.counters !== null) {
    session.counters = reading.counters;
  }
  const fps = reading.outboundVideo?.fps;
  if (fps !== undefined) {
    // Shown only: later offers and relaunches keep the chosen rate.
    patchMirror({ currentFps: Math.round(fps) });
  }
  if (reading.outboundVideo === null && reading.remoteInboundVideo === null) {
    return;
  }
  if (now - session.lastMetricsAt < kMetricsEveryMs) {
    return;
  }
  session.lastMetricsAt = now;
  mirrorLog(metricsLine(reading));
  postDebugEvent('C', 'MainLayout:startStatsMonitoring', '[DEBUG] webrtc metrics snapshot', {
    outboundVideo: reading.outboundVideo,
    remoteInboundVideo: reading.remoteInboundVideo,
    selectedPairRttMs: reading.selectedPairRttMs,
  });
}

export function startStatsMonitoring(): void {
  if (session.statsTimer !== undefined) {
    return;
  }
  session.statsTimer = setInterval(() => {
    pollStats().catch((error: unknown) => console.error('WebRTC stats poll failed:', error));
  }, kStatsEveryMs);
}

// One frame on the canvas, by the fit mode of this moment.
function drawFrame(): void {
  const { video, letterbox } = session;
  if (video === null || letterbox === null || video.ended) {
    return;
  }
  letterbox.draw(
    !video.paused && video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0,
    mirrorStore.get().fitMode,
  );
  if (video.paused) {
    video.play().catch(() => undefined);
  }
}

const kCancelMarks = [
  'notallowederror',
  'permission denied',
  'permission dismissed',
  'permissions policy violation',
  '用户取消',
  'cancel',
];

export function isCaptureRefusal(error: string): boolean {
  const lower = error.toLowerCase();
  return (
    kCancelMarks.some((mark) => lower.includes(mark)) ||
    (lower.includes('permission') && lower.includes('denied'))
  );
}

function setHint(track: MediaStreamTrack | undefined, hint: string): void {
  if (track !== undefined && 'contentHint' in track) {
    track.contentHint = hint;
  }
}

async function waitForData(video: HTMLVideoElement): Promise<void> {
  if (video.readyState >= 2) {
    return;
  }
  await new Promise<void>((resolve) => {
    const done = () => {
      video.removeEventListener('loadeddata', done);
      resolve();
    };
    video.addEventListener('loadeddata', done);
  });
}

// Answers false when the attempt ended here.
async function captureScreen(attempt: Attempt, hint: string): Promise<boolean> {
  mirrorLog('[Step 1] 请求屏幕采集权限 (getDisplayMedia)...');
  const resolution = `${session.width}x${session.height}`;
  let nativeStream = mirrorStore.get().useNativeStream;
  if (resolution === '3840x2160') {
    nativeStream = true;
    session.fps = 30;
    patchMirror({ useNativeStream: true });
    mirrorLog('[Mode] 4K 原生流模式 (30fps, 无黑边处理)');
  } else if (nativeStream) {
    mirrorLog(`[Mode] 游戏模式 (原生流, ${session.fps}fps, 无黑边处理)`);
  } else if (session.fps >= 60) {
    mirrorLog(`[Mode] 标准化画布模式 (${resolution}, 高帧率 60fps, 由后端帧时钟驱动)`);
  } else {
    mirrorLog(`[Mode] 标准化画布模式 (${resolution}, 标准 30fps, 由后端帧时钟驱动)`);
  }
  let captured: MediaStream;
  try {
    // The application's own window (WebKitGTK) has neither: the attempt ends here.
    if (typeof RTCPeerConnection === 'undefined' || !navigator.mediaDevices?.getDisplayMedia) {
      throw new Error('this web view cannot capture the screen or send WebRTC');
    }
    captured = await navigator.mediaDevices.getDisplayMedia({
      video: {
        displaySurface: 'monitor',
        width: { max: session.width, ideal: session.width },
        height: { max: session.height, ideal: session.height },
        frameRate: { ideal: session.fps, max: 60 },
      },
      audio:
        !isMac() && session.audio
          ? { echoCancellation: false, noiseSuppression: false, autoGainControl: false }
          : false,
    } as DisplayMediaStreamOptions);
  } catch (error) {
    const text = errorText(error);
    mirrorLog(`[Error] 获取屏幕失败 (可能是权限拒绝或用户取消): ${text}`);
    if (!isCaptureRefusal(text)) {
      uploadFailure(attempt, 'display_capture', 'get_display_media_failed', text);
    }
    toast('error', '获取屏幕权限失败');
    patchMirror({ isStreaming: false });
    return false;
  }
  if (!mirrorStore.get().isStreaming || !attemptCurrent(attempt)) {
    mirrorLog('[Info] 用户在选择屏幕期间取消了推流');
    stopTracks(captured);
    return false;
  }
  const videoTrack = captured.getVideoTracks()[0];
  const settings = videoTrack?.getSettings() ?? {};
  mirrorLog(
    `[Debug] Stream Settings: ${settings.width}x${settings.height} @ ${settings.frameRate}fps`,
  );
  if (typeof settings.frameRate === 'number' && settings.frameRate < session.fps) {
    mirrorLog(
      `[Warning] 系统仅提供了 ${settings.frameRate}fps (目标: ${session.fps}fps)。这可能是系统限制或屏幕本身刷新率不足。`,
    );
  }
  if (nativeStream) {
    mirrorLog('[Step 1.2] 使用原生流 (高性能模式)');
    setHint(videoTrack, hint);
    if (videoTrack !== undefined) {
      videoTrack.onended = () => {
        mirrorLog('用户停止了屏幕共享');
        void stopStream('native_stream_track_ended');
      };
    }
    session.localStream = captured;
  } else {
    await letterbox(captured, hint);
  }
  mirrorLog(`[Step 1.1] 屏幕采集成功 (Target: ${resolution} @ ${session.fps}fps)`);
  return true;
}

async function letterbox(captured: MediaStream, hint: string): Promise<void> {
  const resolution = `${session.width}x${session.height}`;
  mirrorLog(`[Step 1.2] 启动画面标准化处理 (Letterbox to ${resolution})...`);
  const canvas = document.createElement('canvas');
  canvas.width = session.width;
  canvas.height = session.height;
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.autoplay = true;
  const videoTrack = captured.getVideoTracks()[0];
  video.srcObject = new MediaStream(videoTrack === undefined ? [] : [videoTrack]);
  session.canvas = canvas;
  session.video = video;
  video.play().catch(() => undefined);
  await waitForData(video);
  session.letterbox?.stop();
  session.letterbox = startLetterbox(canvas, video, videoTrack, session.fps);
  const canvasStream = session.letterbox.stream;
  session.canvasStream = canvasStream;
  const canvasTrack = canvasStream.getVideoTracks()[0];
  setHint(canvasTrack, hint);
  if (videoTrack !== undefined) {
    videoTrack.onended = () => {
      canvasTrack?.stop();
      mirrorLog('用户停止了屏幕共享');
      void stopStream('canvas_source_track_ended');
    };
  }
  mirrorLog(`[Step 1.2] 启动 Native Frame Tick (${session.fps} FPS)...`);
  session.unlistenTick?.();
  session.unlistenTick = listen('frame-tick', drawFrame);
  await startFrameTick(session.fps);
  session.localStream = new MediaStream([
    ...(canvasTrack === undefined ? [] : [canvasTrack]),
    ...captured.getAudioTracks(),
  ]);
  mirrorLog(`[Step 1.2] 画面标准化完成，输出 ${resolution}`);
}

async function setUpAudio(): Promise<void> {
  if (!session.audio || session.localStream === null) {
    return;
  }
  if (isMac()) {
    await macAudio(session.localStream);
  }
  const track = session.localStream.getAudioTracks()[0];
  if (track !== undefined) {
    mirrorLog(`[Audio] 获取到音频轨道: ${track.label}, Enabled: ${track.enabled}`);
  } else {
    mirrorLog('[Audio Warning] 未获取到音频轨道！(可能是系统不支持或用户未勾选分享音频)');
  }
}

// ---- peer connection

export async function applySenderParameters(pc: RTCPeerConnection): Promise<void> {
  const sender = pc.getSenders().find((candidate) => candidate.track?.kind === 'video');
  if (sender === undefined) {
    return;
  }
  const parameters = sender.getParameters();
  if (parameters.encodings === undefined || parameters.encodings.length === 0) {
    parameters.encodings = [{}];
  }
  parameters.encodings[0]!.maxBitrate = session.kbps * 1000;
  parameters.encodings[0]!.maxFramerate = session.fps;
  await sender.setParameters(parameters);
  mirrorLog(`[Config] sender maxBitrate=${session.kbps}kbps maxFramerate=${session.fps}`);
}

function iceServers(): RTCIceServer[] {
  const url = serviceSettings().stunServerUrl;
  return url === '' ? [] : [{ urls: url }];
}

function sendRoom(message: Record<string, unknown>): boolean {
  const ws = session.ws;
  if (ws === null || ws.readyState !== WebSocket.OPEN) {
    return false;
  }
  ws.send(JSON.stringify({ ...message, sender: 'pc' }));
  return true;
}

async function createPeerConnectionAndOffer(attempt: Attempt): Promise<void> {
  mirrorLog('[Step 4] 初始化 PeerConnection...');
  session.pc?.close();
  const pc = new RTCPeerConnection({ iceServers: iceServers() });
  session.pc = pc;
  pc.onicecandidate = (event) => {
    if (event.candidate !== null) {
      sendRoom({ type: 'candidate', candidate: event.candidate.toJSON() });
    }
  };
  pc.onconnectionstatechange = () => {
    const state = pc.connectionState;
    mirrorLog(`[PC State] ${state}`);
    if (session.pc === pc) {
      patchMirror({ peerConnectionState: state });
    }
    if (state === 'connected') {
      attempt.completed = true;
      startStatsMonitoring();
    } else if (state === 'disconnected' || state === 'failed') {
      stopStatsMonitoring();
      if (attemptCurrent(attempt) && !attempt.completed) {
        handleWebViewStartupFailure(
          attempt,
          'peer_connection_state',
          `PeerConnection state=${state}`,
          'peer_connection_state_failed',
        );
      } else {
        mirrorLog('[Warning] 连接断开，但保持屏幕共享状态，等待用户操作...');
      }
    }
  };
  let stage = 'peer_connection_init';
  try {
    const stream = session.localStream;
    if (stream === null) {
      throw new Error('Local stream is missing!');
    }
    for (const track of stream.getTracks()) {
      pc.addTrack(track, stream);
    }
    stage = 'apply_sender_parameters';
    await applySenderParameters(pc);
    mirrorLog('[Step 4.1] 创建 Offer...');
    stage = 'create_offer';
    const offer = await pc.createOffer();
    const sdp = rewriteOffer(offer.sdp ?? '', {
      fps: session.fps,
      width: session.width,
      height: session.height,
      kbps: session.kbps,
      mode: session.mode,
      audio: session.audio,
    });
    stage = 'set_local_description';
    await pc.setLocalDescription({ type: 'offer', sdp });
    stage = 'send_offer';
    if (!sendRoom({ type: 'offer', sdp })) {
      throw new Error('Signaling socket is not open when sending offer');
    }
  } catch (error) {
    handleWebViewStartupFailure(attempt, stage, errorText(error), `${stage}_failed`);
    throw error;
  }
}

type RoomMessage = {
  type?: string;
  sender?: string;
  sdp?: string;
  candidate?: RTCIceCandidateInit;
  message?: string;
};

async function onRoomMessage(attempt: Attempt, text: string): Promise<void> {
  let message: RoomMessage;
  try {
    message = JSON.parse(text) as RoomMessage;
  } catch (error) {
    handleWebViewStartupFailure(attempt, 'message_parse', errorText(error), 'message_parse_failed');
    return;
  }
  if (message.sender === 'pc') {
    return;
  }
  const stages: Record<string, string> = {
    answer: 'set_remote_description',
    candidate: 'add_ice_candidate',
    ready: 'receiver_ready_negotiation',
  };
  const stage = stages[message.type ?? ''] ?? `message_${message.type ?? 'unknown'}`;
  try {
    switch (message.type) {
      case 'answer':
        await session.pc?.setRemoteDescription(message as RTCSessionDescriptionInit);
        break;
      case 'candidate':
        if (message.candidate) {
          await session.pc?.addIceCandidate(message.candidate);
        }
        break;
      case 'ready':
        mirrorLog('[WS] 收到 Receiver 就绪信号，开始协商...');
        await createPeerConnectionAndOffer(attempt);
        break;
      case 'receiver_stalled':
        mirrorLog(`[WS] 大屏端检测到视频卡顿 (Legacy): ${message.message || 'unknown'}`);
        break;
      case 'ice_restart':
        mirrorLog(
          `[WS] 大屏端请求 ICE Restart: ${message.message || 'unknown'}，当前保留故障现场，不执行自动重连`,
        );
        mirrorLog('[Recovery] WebRTC 自动恢复已关闭，等待用户操作');
        break;
      default:
        break;
    }
  } catch (error) {
    handleWebViewStartupFailure(attempt, stage, errorText(error), `${stage}_failed`);
  }
}

function openRoomSocket(
  attempt: Attempt,
  localIp: string,
  port: number,
  devicePart: string,
  room: string,
) {
  const local = `ws://127.0.0.1:${port}/ws/${room}`;
  mirrorLog(`[Step 3] 连接信令服务器: ${local}`);
  session.ws?.close();
  const ws = new WebSocket(local);
  session.ws = ws;
  ws.onopen = () => {
    if (!attemptCurrent(attempt)) {
      return;
    }
    mirrorLog('[WS] 信令服务器连接成功');
    const device = mirrorStore.get().connectedDevice;
    if (device === null) {
      mirrorLog('[Error] 未连接设备，无法发送启动指令');
      toast('error', '未连接设备，请先连接设备');
      void stopStream('legacy_missing_connected_device');
      return;
    }
    mirrorLog(
      `[Auto] 检测到已连接设备: ${device.name} (${deviceAddress(device)})，准备发送指令...`,
    );
    void (async () => {
      try {
        await createPeerConnectionAndOffer(attempt);
        await launchTvWebRtcReceiver(localIp, port, devicePart, room);
      } catch (error) {
        if (attempt.handled) {
          return; // the offer's own stage was reported
        }
        mirrorLog(`[Error] onopen 异常: ${errorText(error)}`);
        handleWebViewStartupFailure(
          attempt,
          'signaling_onopen',
          errorText(error),
          'signaling_onopen_failed',
        );
      }
    })();
  };
  ws.onmessage = (event: MessageEvent) => {
    if (attemptCurrent(attempt)) {
      void onRoomMessage(attempt, String(event.data));
    }
  };
  ws.onerror = () => {
    if (!attemptCurrent(attempt) || attempt.completed) {
      return;
    }
    mirrorLog('[WS Error] 信令连接错误');
    handleWebViewStartupFailure(
      attempt,
      'signaling_socket_error',
      'WebSocket signaling error',
      'signaling_socket_error',
    );
  };
  ws.onclose = (event: CloseEvent) => {
    if (!attemptCurrent(attempt) || attempt.completed) {
      return;
    }
    const reason = event.reason || 'none';
    mirrorLog(`[WS] 信令服务器连接已关闭 code=${event.code} reason=${reason}`);
    handleWebViewStartupFailure(
      attempt,
      'signaling_socket_closed',
      `WebSocket closed code=${event.code} reason=${reason}`,
      'signaling_socket_closed',
    );
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function resolutionSize(resolution: string): [number, number] {
  const match = /^(\d+)x(\d+)$/.exec(resolution);
  return match === null ? [1920, 1080] : [Number(match[1]), Number(match[2])];
}

export async function startInPageSession(input: InPageStart): Promise<void> {
  if (!isCurrent(input.token)) {
    return;
  }
  const state = mirrorStore.get();
  const attempt: Attempt = {
    token: input.token,
    id: `webview:${input.room}:${input.token}`,
    completed: false,
    handled: false,
    device: state.connectedDevice,
    sourceId: input.source?.id ?? null,
  };
  session.attempt = attempt;
  mirrorLog('正在启动 WebRTC 流程...');
  const launch = input.launch;
  const hint = contentHintOf(launch.mode);
  mirrorLog(`[Config] contentHint=${hint}`);
  [session.width, session.height] = resolutionSize(launch.resolution);
  session.fps = launch.fps;
  session.kbps = bitrateKbpsOf(`${launch.bitrateKbps}k`);
  session.mode = launch.mode;
  session.audio = launch.audio;
  try {
    if (!(await captureScreen(attempt, hint))) {
      return;
    }
    await setUpAudio();
  } catch (error) {
    mirrorLog(`[Error] 获取屏幕失败 (可能是权限拒绝或用户取消): ${errorText(error)}`);
    castEvent('CAST_FAIL', { error: errorText(error) });
    patchMirror({ isStreaming: false });
    return;
  }
  toast('success', '投屏已开始。如果画面黑屏或卡顿，请尝试降低分辨率和帧率。');
  castEvent('CAST_SUCCESS', {});
  const outgoing = session.localStream?.getVideoTracks()[0];
  if (outgoing !== undefined) {
    outgoing.onended = () => {
      mirrorLog('用户停止了屏幕共享');
      void stopStream('legacy_local_stream_ended');
    };
  }
  if (!attemptCurrent(attempt)) {
    return;
  }
  mirrorLog(`[Step 2] 启动信令服务器 (尝试端口 ${kDefaultSignalingPort})...`);
  let port: number;
  try {
    port = await startSignalingServer(kDefaultSignalingPort);
    mirrorLog(`[Signaling] 服务器启动成功，运行在端口: ${port}`);
  } catch (error) {
    mirrorLog(`[Signaling Error] ${String(error)}`);
    uploadFailure(attempt, 'signaling_server', 'start_signaling_server_failed', String(error));
    castEvent('CAST_FAIL', { stage: 'signaling_server', error: String(error) });
    patchMirror({ isStreaming: false });
    return;
  }
  await sleep(kHealthPauseMs);
  try {
    const answer = await fetch(`http://127.0.0.1:${port}/health`);
    if (answer.ok) {
      mirrorLog(`[Health] 服务器 HTTP 响应正常: ${await answer.text()}`);
    }
  } catch (error) {
    mirrorLog(`[Health Error] 无法连接到服务器 HTTP 接口: ${String(error)}`);
  }
  if (!attemptCurrent(attempt)) {
    return;
  }
  const device = mirrorStore.get().connectedDevice;
  const tvAddress = device === null ? null : deviceAddress(device);
  let localIp = '127.0.0.1';
  try {
    localIp = await localAddressFor(tvAddress);
  } catch (error) {
    console.error('get_local_ip_for_target failed:', String(error));
  }
  if (!attemptCurrent(attempt)) {
    return;
  }
  patchMirror({ signalingAddress: roomAddress(localIp, port, input.room) });
  mirrorLog(`[Network] 使用本机地址 ${localIp}${tvAddress ? `（目标设备 ${tvAddress}）` : ''}`);
  openRoomSocket(attempt, localIp, port, input.devicePart, input.room);
}

// The in-page half of the WebRTC stop's media release.
export function releaseInPageMedia(): void {
  stopStatsMonitoring();
  stopFrameTick().catch(() => undefined);
  session.unlistenTick?.();
  session.unlistenTick = null;
  session.letterbox?.stop();
  session.letterbox = null;
  stopTracks(session.canvasStream);
  stopTracks(session.localStream);
  if (session.video !== null) {
    stopTracks(session.video.srcObject instanceof MediaStream ? session.video.srcObject : null);
    session.video.srcObject = null;
  }
  session.pc?.close();
  const ws = session.ws;
  session.ws = null;
  ws?.close();
  session.pc = null;
  session.canvasStream = null;
  session.localStream = null;
  session.video = null;
  session.canvas = null;
  session.attempt = null;
  patchMirror({ peerConnectionState: 'new' });
}

// Tests only.
export function sessionForTests(): Readonly<Session> {
  return session;
}
