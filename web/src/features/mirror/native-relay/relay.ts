// The relay of one native attempt: the room socket between the back end's sender and the
// television, the sender's events, the ready and first-frame watches and the teardown. Every
// callback checks that its attempt is still the current one (and its socket the current
// socket) and otherwise does nothing.

import { addNativeWebrtcCandidate } from '@/features/mirror/api/add-native-webrtc-candidate';
import { setNativeWebrtcAnswer } from '@/features/mirror/api/set-native-webrtc-answer';
import { startNativeWebrtc } from '@/features/mirror/api/start-native-webrtc';
import { startSignalingServer } from '@/features/mirror/api/start-signaling-server';
import { stopNativeWebrtc } from '@/features/mirror/api/stop-native-webrtc';
import { updateNativeWebrtcFitMode } from '@/features/mirror/api/update-native-webrtc-fit-mode';
import { postDebugEvent } from '@/features/mirror/debug-sink';
import { reportMirrorFailure } from '@/features/mirror/explanations';
import { mirrorLog, mirrorWarn } from '@/features/mirror/mirror-log';
import { debugLineFor } from '@/features/mirror/native-relay/debug-lines';
import { filterCandidate } from '@/features/mirror/native-relay/ice-filter';
import {
  applyLaunchRecommendation,
  nativeConfigOf,
  type NativeLaunchSettings,
} from '@/features/mirror/native-relay/launch-recommendation';
import { rewriteNativeOffer } from '@/features/mirror/native-relay/offer-rewrite';
import {
  freshReportTimes,
  handleIceRestart,
  handleReceiverStalled,
  type ReportTimes,
} from '@/features/mirror/native-relay/receiver-reports';
import { laterFlows, localAddressFor } from '@/features/mirror/orchestration';
import { deviceAddress, mirrorStore, patchMirror } from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type {
  NativeCandidateEvent,
  NativeDebugEvent,
  NativeOfferEvent,
} from '@/features/mirror/types/native-webrtc';
import type { MirrorSettings } from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { kDefaultSignalingPort, roomAddress } from '@/features/mirror/webrtc/room';
import { contentHintOf } from '@/features/mirror/webrtc/session';
import { listen, type Unlisten } from '@/lib/bridge';
import { reportClick } from '@/lib/tracking';

export const kServerSettleMs = 1000;
export const kReadyWarningMs = 5000;
export const kFirstFrameWarningMs = 6000;

// What the television launch needs (the WebRTC flow's `launchTvWebRtcReceiver`).
export type TvReceiverLaunch = {
  localIp: string;
  port: number;
  devicePart: string;
  room: string;
};

export type NativeRelayOptions = {
  // The connected television when the start began, or null.
  device: DeviceRecord | null;
  // The room's device part; without it the one the room was made from is derived anew.
  devicePart?: string;
  room: string;
  // The source handed to the start, else the selected one is used.
  source: VideoSource | null;
  // The launch settings of the start (the recommendation applied, or a snapshot).
  settings: MirrorSettings;
  // The attempt's token check: false once a stop or a newer start took over.
  isActive: () => boolean;
  // Sends the television the command that opens its receiving app.
  launchTvReceiver: (launch: TvReceiverLaunch) => Promise<void>;
  // The full WebRTC stop, run when the sender fails to start.
  stopSession: (reason: string) => Promise<void>;
};

type Relay = {
  attempt: number;
  ready: boolean;
  videoTrack: boolean;
  firstFrame: boolean;
  times: ReportTimes;
  readyTimer: ReturnType<typeof setTimeout> | null;
  firstFrameTimer: ReturnType<typeof setTimeout> | null;
  ws: WebSocket | null;
  unlisteners: Unlisten[];
  // Sender starts run one after another: a second "ready" waits for the first start.
  starts: Promise<void>;
};

const relay: Relay = {
  attempt: 0,
  ready: false,
  videoTrack: false,
  firstFrame: false,
  times: freshReportTimes(),
  readyTimer: null,
  firstFrameTimer: null,
  ws: null,
  unlisteners: [],
  starts: Promise.resolve(),
};

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function clearReadyTimer(): void {
  if (relay.readyTimer !== null) {
    clearTimeout(relay.readyTimer);
    relay.readyTimer = null;
  }
}

function clearFirstFrameTimer(): void {
  if (relay.firstFrameTimer !== null) {
    clearTimeout(relay.firstFrameTimer);
    relay.firstFrameTimer = null;
  }
}

function clearTimers(): void {
  clearReadyTimer();
  clearFirstFrameTimer();
}

function resetRelayState(): void {
  clearTimers();
  relay.ready = false;
  relay.videoTrack = false;
  relay.firstFrame = false;
  relay.times = freshReportTimes();
}

function unsubscribe(): void {
  for (const unlisten of relay.unlisteners) {
    unlisten();
  }
  relay.unlisteners = [];
}

function closeSocket(): void {
  const ws = relay.ws;
  relay.ws = null;
  if (ws !== null && ws.readyState !== WebSocket.CLOSED) {
    ws.close();
  }
}

function devicePartOf(options: NativeRelayOptions): string {
  if (options.devicePart !== undefined) {
    return options.devicePart;
  }
  const rawId = options.device?.raw?.id;
  return typeof rawId === 'string' && rawId !== '' ? rawId : options.device?.id || 'unknown';
}

function castFail(extra: Record<string, unknown>): void {
  void reportClick({ id: 'CAST_FAIL', name: '投屏失败', extra: { protocol: 'webrtc', ...extra } });
}

function send(ws: WebSocket, message: Record<string, unknown>): void {
  if (ws.readyState === WebSocket.OPEN) {
    ws.send(JSON.stringify({ ...message, sender: 'pc' }));
  }
}

type Attempt = {
  options: NativeRelayOptions;
  number: number;
  devicePart: string;
  launch: NativeLaunchSettings;
  localIp: string;
  port: number;
  active: () => boolean;
};

function failureReport(attempt: Attempt, stage: string, reason: string, error: string): void {
  const device = mirrorStore.get().connectedDevice;
  reportMirrorFailure({
    protocol: 'webrtc',
    transport: 'native',
    stage,
    reason,
    error,
    attempt_id: `native:${attempt.options.room}:${attempt.number}`,
    device_name: device?.name ?? null,
    device_ip: device === null ? null : deviceAddress(device),
    source_id: mirrorStore.get().selectedSourceId || null,
  });
}

// ---- sender events

function onDebugEvent(event: NativeDebugEvent): void {
  const state = mirrorStore.get();
  const data = event.data ?? {};
  const encoder = data.selected_encoder;
  if (typeof encoder === 'string' && encoder !== '') {
    patchMirror({ activeEncoder: encoder });
  }
  const line = debugLineFor(event.location, data);
  if (line !== null) {
    mirrorLog(line);
  }
  if (state.runtimeDebugEnabled) {
    postDebugEvent(
      event.hypothesisId || 'B',
      event.location || 'native-webrtc-debug',
      event.msg || '[DEBUG] native-webrtc-debug',
      data,
    );
  }
}

function subscribe(attempt: Attempt, ws: WebSocket): void {
  unsubscribe();
  const current = () => relay.ws === ws && attempt.active();
  relay.unlisteners = [
    listen<NativeOfferEvent>('native-webrtc-offer', (payload) => {
      if (!current()) {
        return;
      }
      mirrorLog('[Native WebRTC] 收到底层生成的 SDP Offer，正在转发至 TV...');
      const sdp = rewriteNativeOffer(payload.sdp, attempt.launch.bitrateKbps, attempt.launch.mode);
      send(ws, { type: 'offer', sdp });
    }),
    listen<NativeCandidateEvent>('native-webrtc-candidate', (payload) => {
      if (!current()) {
        return;
      }
      const transport = filterCandidate(payload.candidate, attempt.localIp);
      if (transport === null) {
        mirrorLog(`[ICE Filter] 丢弃 PC candidate: ${payload.candidate}`);
        return;
      }
      mirrorLog(`[Native WebRTC] 收集到底层 ICE Candidate (${transport})，正在转发至 TV...`);
      send(ws, {
        type: 'candidate',
        candidate: {
          candidate: payload.candidate,
          sdpMLineIndex: payload.sdpMLineIndex,
          sdpMid: payload.sdpMid,
        },
      });
    }),
    listen<NativeDebugEvent>('native-webrtc-debug', (payload) => {
      if (current()) {
        onDebugEvent(payload ?? {});
      }
    }),
  ];
}

// ---- the television's messages

async function startSender(attempt: Attempt): Promise<void> {
  const { launch, options } = attempt;
  const state = mirrorStore.get();
  const source =
    options.source ?? state.sources.find((item) => item.id === state.selectedSourceId) ?? null;
  await stopNativeWebrtc().catch(() => undefined);
  if (!attempt.active()) {
    return;
  }
  const encoder = launch.nativeWebRtcPreferredEncoder || launch.encoderPreference;
  const verbose = mirrorStore.get().senderVerboseLogs;
  if (verbose) {
    mirrorLog('[Mirror][调试] Sender 详细日志已开启，将额外记录发送链路活跃度');
  }
  const config = {
    ...nativeConfigOf(launch, attempt.devicePart, source, encoder),
    capture_backend: launch.nativeWebRtcCaptureBackend ?? null,
    capture_api: launch.nativeWebRtcCaptureApi ?? null,
    compatibility_strategy: launch.nativeWebRtcStrategyId ?? null,
  };
  const sourceSize = `${config.source_width ?? '-'}x${config.source_height ?? '-'}`;
  mirrorLog(
    `[Mirror][启动] 源=${sourceSize} 目标=${config.width}x${config.height} fit=${launch.fitMode} ` +
      `mode=${launch.mode} encoder=${encoder} fps=${launch.fps} bitrate=${launch.bitrateKbps}kbps ` +
      `strategy=${launch.nativeWebRtcStrategyId || 'default'} captureBackend=${config.capture_backend || 'd3d11'} ` +
      `captureApi=${config.capture_api || 'auto'} senderVerboseLogs=${verbose ? 'on' : 'off'}`,
  );
  postDebugEvent('A', 'MainLayout:startWebRTC', '[DEBUG] invoking start_native_webrtc', {
    selectedSourceId: state.selectedSourceId,
    selectedSourceName: source?.name ?? null,
    selectedSourceType: source?.type ?? null,
    sourceWidth: config.source_width,
    sourceHeight: config.source_height,
    targetWidth: config.width,
    targetHeight: config.height,
    fitMode: launch.fitMode,
    mode: launch.mode,
    encoderPreference: encoder,
    nativeWebRtcStrategyId: launch.nativeWebRtcStrategyId ?? null,
    nativeWebRtcCaptureBackend: config.capture_backend,
    nativeWebRtcCaptureApi: config.capture_api,
    runtimeDebugEnabled: state.runtimeDebugEnabled,
    runtimeDebugSenderVerboseLogs: verbose,
    contentHint: config.content_hint,
    framerate: config.framerate,
    bitrateKbps: config.bitrate_kbps,
    audioEnabled: config.audio_enabled,
  });
  try {
    await startNativeWebrtc(config);
  } catch (error) {
    if (!attempt.active()) {
      return;
    }
    const text = String(error);
    mirrorLog(`[Native WebRTC Error] 启动失败: ${text}`);
    mirrorWarn(`[Mirror] start_native_webrtc failed error=${text}`);
    failureReport(attempt, 'start_native_webrtc', 'native_sender_start_failed', text);
    castFail({ type: 'native', error: text });
    await options.stopSession('native_webrtc_start_failed');
    return;
  }
  if (!attempt.active()) {
    return;
  }
  clearFirstFrameTimer();
  relay.firstFrameTimer = setTimeout(() => {
    relay.firstFrameTimer = null;
    if (
      mirrorStore.get().isStreaming &&
      relay.attempt === attempt.number &&
      relay.ready &&
      !relay.firstFrame
    ) {
      mirrorLog(
        '[Warning] 大屏端已完成 WebRTC 协商，但 6 秒内未收到首帧回执，当前路径可能存在编码兼容性问题',
      );
    }
  }, kFirstFrameWarningMs);
}

type RoomCandidate = { candidate?: string; sdpMLineIndex?: number | null; sdpMid?: string | null };

function onRoomMessage(attempt: Attempt, message: Record<string, unknown>): void {
  switch (message.type) {
    case 'answer':
      mirrorLog('[Native WebRTC] 收到大屏端 Answer，喂给底层引擎...');
      setNativeWebrtcAnswer(String(message.sdp ?? '')).catch((error: unknown) =>
        mirrorLog(`[Error] set_native_webrtc_answer: ${String(error)}`),
      );
      break;
    case 'candidate': {
      const candidate = message.candidate as RoomCandidate | undefined;
      if (typeof candidate?.candidate !== 'string') {
        break;
      }
      const tvAddress = deviceAddress(mirrorStore.get().connectedDevice);
      const transport = filterCandidate(candidate.candidate, tvAddress);
      if (transport === null) {
        mirrorLog(`[ICE Filter] 丢弃 TV candidate: ${candidate.candidate}`);
        break;
      }
      mirrorLog(`[Native WebRTC] 收到大屏端 ICE Candidate (${transport}), 喂给底层引擎...`);
      addNativeWebrtcCandidate(
        candidate.candidate,
        candidate.sdpMLineIndex ?? 0,
        candidate.sdpMid ?? '',
      ).catch((error: unknown) =>
        mirrorLog(`[Error] add_native_webrtc_candidate: ${String(error)}`),
      );
      break;
    }
    case 'ready':
    case 'receiver_ready':
      relay.ready = true;
      clearReadyTimer();
      mirrorLog('[WS] 收到大屏端就绪信号，开始启动底层 GStreamer Pipeline...');
      relay.starts = relay.starts.then(() => startSender(attempt)).catch(() => undefined);
      break;
    case 'receiver_video_track':
      relay.videoTrack = true;
      mirrorLog('[WS] 大屏端已收到视频轨，等待首帧渲染...');
      break;
    case 'receiver_first_frame':
      relay.firstFrame = true;
      clearFirstFrameTimer();
      mirrorLog('[WS] 大屏端已渲染首帧，WebRTC 投屏画面已开始显示');
      void reportClick({
        id: 'CAST_SUCCESS',
        name: '投屏成功',
        extra: { protocol: 'webrtc', type: 'native' },
      });
      break;
    case 'receiver_stalled':
      void handleReceiverStalled(relay.times, message.message, attempt.active);
      break;
    case 'ice_restart':
      handleIceRestart(relay.times, message.message);
      break;
    default:
      break;
  }
}

// ---- the socket

function openRoomSocket(attempt: Attempt): void {
  const { options } = attempt;
  const localRoom = roomAddress('127.0.0.1', attempt.port, options.room);
  mirrorLog(`[Step 2] 连接本地信令路由: ${localRoom}`);
  closeSocket();
  const ws = new WebSocket(localRoom);
  relay.ws = ws;
  const current = () => relay.ws === ws && attempt.active();

  ws.onopen = () => {
    if (relay.ws !== ws) {
      ws.close();
      return;
    }
    if (!attempt.active()) {
      return;
    }
    mirrorLog('[WS] 本地信令路由连接成功');
    subscribe(attempt, ws);
    const device = mirrorStore.get().connectedDevice;
    if (device === null) {
      return;
    }
    mirrorLog(`[Auto] 检测到已连接设备: ${device.name}，正在拉起大屏端...`);
    mirrorLog(`[Debug] 目标设备 IP: ${deviceAddress(device)}`);
    const launch = options.launchTvReceiver({
      localIp: attempt.localIp,
      port: attempt.port,
      devicePart: attempt.devicePart,
      room: options.room,
    });
    void launch
      .catch(() => undefined)
      .then(() => {
        if (!current()) {
          return;
        }
        relay.readyTimer = setTimeout(() => {
          relay.readyTimer = null;
          if (mirrorStore.get().isStreaming && relay.attempt === attempt.number && !relay.ready) {
            // The firewall hint names the default port whatever port the server bound.
            mirrorLog(
              `[Warning] 5秒内未收到电视端就绪信号，请检查: 1. 电视端是否已打开应用 2. 检查 PC 端 Windows 防火墙是否拦截了 ${kDefaultSignalingPort} 端口 3. 请尝试重新在左侧列表点击连接设备`,
            );
          }
        }, kReadyWarningMs);
      });
  };

  ws.onmessage = (event: MessageEvent) => {
    if (!current()) {
      return;
    }
    let message: unknown;
    try {
      message = JSON.parse(String(event.data));
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') {
      return;
    }
    const record = message as Record<string, unknown>;
    if (record.sender === 'pc') {
      return;
    }
    onRoomMessage(attempt, record);
  };

  ws.onerror = () => {
    if (current()) {
      mirrorLog('[WS Error] 信令连接错误');
    }
  };

  ws.onclose = (event: CloseEvent) => {
    if (relay.ws !== ws) {
      return;
    }
    relay.ws = null;
    mirrorLog(`[WS] 本地信令路由已关闭 code=${event.code} reason=${event.reason || 'none'}`);
    clearReadyTimer();
  };
}

// ---- entry points

export async function startNativeRelay(options: NativeRelayOptions): Promise<void> {
  if (!options.isActive()) {
    return;
  }
  mirrorLog('正在启动 WebRTC 流程...');
  const settings: NativeLaunchSettings = { ...options.settings };
  mirrorLog(`[Config] contentHint=${contentHintOf(settings.mode)}`);
  mirrorLog('[Native WebRTC] 使用底层 GStreamer WebRTC 引擎，前端仅负责信令转发');
  resetRelayState();
  relay.attempt += 1;
  const number = relay.attempt;
  const active = () => relay.attempt === number && options.isActive();
  const devicePart = devicePartOf(options);

  const launch = await applyLaunchRecommendation(settings, devicePart, options.source);
  if (!active()) {
    return;
  }
  const current = mirrorStore.get().launchSettings;
  if (current !== null) {
    patchMirror({ launchSettings: { ...current, ...launch } });
  }
  const partial = {
    options,
    number,
    devicePart,
    launch,
    localIp: '',
    port: kDefaultSignalingPort,
    active,
  };
  mirrorLog(`[Step 1] 启动信令服务器 (尝试端口 ${kDefaultSignalingPort})...`);
  let port: number;
  try {
    port = await startSignalingServer(kDefaultSignalingPort);
  } catch (error) {
    if (!active()) {
      return;
    }
    const text = String(error);
    console.error('[Signaling Error]', text);
    mirrorLog(`[Signaling Error] ${text}`);
    failureReport(partial, 'signaling_server', 'start_signaling_server_failed', text);
    castFail({ type: 'native', stage: 'signaling_server', error: text });
    patchMirror({ isStreaming: false });
    return;
  }
  if (!active()) {
    return;
  }
  mirrorLog(`[Signaling] 服务器启动成功，运行在端口: ${port}`);
  await sleep(kServerSettleMs);
  if (!active()) {
    return;
  }
  const tvAddress = deviceAddress(mirrorStore.get().connectedDevice);
  const localIp = await localAddressFor(tvAddress === '' ? null : tvAddress);
  if (!active()) {
    return;
  }
  patchMirror({ signalingAddress: roomAddress(localIp, port, options.room) });
  mirrorLog(`[Network] 使用本机地址 ${localIp}`);
  openRoomSocket({ ...partial, localIp, port });
}

// The native media release of the WebRTC stop.
export async function stopNativeRelay(reason: string): Promise<void> {
  resetRelayState();
  patchMirror({ activeEncoder: '' });
  mirrorLog('[Native WebRTC] 停止底层 GStreamer Pipeline...');
  try {
    await stopNativeWebrtc();
  } catch (error) {
    mirrorLog(`[Error] stop_native_webrtc: ${String(error)}`);
  }
  unsubscribe();
  closeSocket();
  void reason;
}

// The live fit-mode switch of a running native session.
export async function updateNativeFitMode(mode: string): Promise<void> {
  mirrorLog(`[Native WebRTC] 正在动态切换缩放模式为 ${mode}...`);
  try {
    await updateNativeWebrtcFitMode(mode);
    mirrorLog(`[Native WebRTC] 缩放模式已切换为 ${mode}`);
  } catch (error) {
    mirrorLog(`[Native WebRTC Error] 动态切换缩放失败: ${String(error)}`);
  }
}

// Hands the orchestration the native fit-mode switch.
export function installNativeRelayFlows(): void {
  laterFlows.updateNativeFitMode = updateNativeFitMode;
}

// Tests only.
export function relayForTests(): Readonly<Relay> {
  return relay;
}
