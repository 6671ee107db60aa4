// The RTSP session of the main window: start under a fresh stream name, tell the television to
// play it, follow the sender's events and the player count, restart a failed sender a few
// times, and stop or relaunch on request. Everything runs on the page's one thread; the
// awaited commands interleave at their waits.

import { getRtspPlayerSessionCount } from '@/features/mirror/api/get-rtsp-player-session-count';
import { runNativeCaptureSmokeTest } from '@/features/mirror/api/run-native-capture-smoke-test';
import { sendCommand } from '@/features/mirror/api/send-command';
import { startMirroring, type MirrorConfig } from '@/features/mirror/api/start-mirroring';
import { stopMirroring } from '@/features/mirror/api/stop-mirroring';
import { waitForRtspPlayerReady } from '@/features/mirror/api/wait-for-rtsp-player-ready';
import { reportMirrorFailure } from '@/features/mirror/explanations';
import { mirrorLog } from '@/features/mirror/mirror-log';
import {
  adoptSession,
  mergeRuntimeStats,
  mergeSenderState,
  sameRecord,
  type RtspRuntimeStats,
  type RtspSenderState,
} from '@/features/mirror/rtsp/records';
import {
  localRtspUrl,
  newStreamName,
  streamNameFromUrl,
  televisionRtspUrl,
} from '@/features/mirror/rtsp/stream-name';
import { deviceAddress, mirrorStore, patchMirror, type MirrorState } from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import { listen, type Unlisten } from '@/lib/bridge';
import { reportClick } from '@/lib/tracking';
import { toast } from '@/lib/ui/notify';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

export const kRecoveryCheckMs = 900;
export const kRecoveryPauseMs = 600;
export const kStableAfterMs = 15000;
export const kPlayerPollMs = 1000;
export const kRestartLimit = 5;
export const kTelevisionPorts = [52358, 52359];

// What the session takes from the window's mirroring flows. Each entry below is handed it; a
// recovery uses the one its session started with.
export type RtspEnv = {
  // The computer's address toward the television, with its VPN warning.
  localAddressFor: (targetIp: string | null) => Promise<string>;
  // Counts every stop of the window; a change makes a pending recovery stale.
  stopGeneration: () => number;
  // The network recommendation; it writes what it picks into the state.
  applyRecommendation: (protocol: 'rtsp') => Promise<void>;
};

const kIdleEnv: RtspEnv = {
  localAddressFor: async () => '',
  stopGeneration: () => 0,
  applyRecommendation: async () => undefined,
};

let env: RtspEnv = kIdleEnv;

type Timer = ReturnType<typeof setTimeout>;

type Controller = {
  starting: boolean;
  recovering: boolean;
  restartCount: number;
  adoptedSession: number | null;
  streamName: string;
  playerCount: number;
  playerSeenAt: number;
  stops: number;
  recoveryTicket: number;
  recoveryCheck: Timer | undefined;
  stability: Timer | undefined;
  playerPoll: ReturnType<typeof setInterval> | undefined;
};

const initialController = (): Controller => ({
  starting: false,
  recovering: false,
  restartCount: 0,
  adoptedSession: null,
  streamName: '',
  playerCount: 0,
  playerSeenAt: 0,
  stops: 0,
  recoveryTicket: 0,
  recoveryCheck: undefined,
  stability: undefined,
  playerPoll: undefined,
});

let ctl = initialController();

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isRtsp = () => mirrorStore.get().activeProtocol === 'rtsp';
const senderState = () => mirrorStore.get().rtspSenderState as RtspSenderState | null;
const runtimeStats = () => mirrorStore.get().rtspRuntimeStats as RtspRuntimeStats | null;

// ---- streaming mark

const kLiveStates = ['preparing', 'handshaking', 'streaming', 'recovering'];

function setStreaming(next: boolean, reason: string): void {
  const previous = mirrorStore.get().isStreaming;
  if (previous === next) {
    return;
  }
  patchMirror({ isStreaming: next });
  mirrorLog(
    `[RTSP UI] isStreaming ${previous} -> ${next}; reason=${reason}; sender=${senderState()?.state ?? 'none'}; players=${ctl.playerCount}; recovering=${ctl.recovering}`,
  );
}

function deriveStreaming(reason: string): void {
  if (!isRtsp()) {
    return;
  }
  const state = senderState()?.state;
  const live =
    ctl.starting ||
    ctl.recovering ||
    (state !== undefined && kLiveStates.includes(state)) ||
    ctl.playerCount > 0;
  setStreaming(live, reason);
}

// ---- timers

function cancelStability(): void {
  clearTimeout(ctl.stability);
  ctl.stability = undefined;
}

function cancelRecoveryCheck(): void {
  clearTimeout(ctl.recoveryCheck);
  ctl.recoveryCheck = undefined;
}

function stopPlayerPoll(): void {
  clearInterval(ctl.playerPoll);
  ctl.playerPoll = undefined;
  ctl.playerCount = 0;
  ctl.playerSeenAt = 0;
}

function resetRecovery(): void {
  ctl.adoptedSession = null;
  ctl.restartCount = 0;
  ctl.recovering = false;
  cancelRecoveryCheck();
  cancelStability();
}

// ---- player poll

async function pollPlayers(name: 'initial' | 'interval' | 'post_notify'): Promise<void> {
  const url = mirrorStore.get().rtspUrl;
  if (!isRtsp() || url === '') {
    return;
  }
  try {
    const count = await getRtspPlayerSessionCount(url);
    if (count !== ctl.playerCount) {
      mirrorLog(`[RTSP Player] session_count=${count} source=${name}`);
    }
    ctl.playerCount = count;
    if (count > 0) {
      ctl.playerSeenAt = Date.now();
    }
  } catch {
    // A failed poll changes nothing.
  }
  deriveStreaming(`player_poll:${name}`);
}

function startPlayerPoll(): void {
  if (!isRtsp() || mirrorStore.get().rtspUrl === '') {
    return;
  }
  clearInterval(ctl.playerPoll);
  void pollPlayers('initial');
  ctl.playerPoll = setInterval(() => void pollPlayers('interval'), kPlayerPollMs);
}

// ---- the television

// The device's own port first, then the two fixed ones, each once.
export function televisionPorts(device: DeviceRecord): number[] {
  const ports = typeof device.port === 'number' ? [device.port] : [];
  for (const port of kTelevisionPorts) {
    if (!ports.includes(port)) {
      ports.push(port);
    }
  }
  return ports;
}

async function pushStream(
  device: DeviceRecord,
  tvUrl: string,
  localAddress: string,
  ports: number[],
  deviceId: string,
): Promise<void> {
  const tvAddress = deviceAddress(device);
  for (const port of ports) {
    try {
      await sendCommand({
        device_ip: tvAddress,
        device_port: port,
        event_name: 'APP_PUSH_STREAM',
        device_id: deviceId,
        event_data: {
          rtsp: tvUrl,
          phoneIp: localAddress,
          deviceId,
          deviceName: 'PC-Cast',
          ip: tvAddress,
          port: 52358,
          from: 'tv.zuno.mobile.velmora.cast.pc',
        },
      });
    } catch (error) {
      mirrorLog(`[RTSP UDP Error] Failed to send APP_PUSH_STREAM to ${port}: ${errorText(error)}`);
    }
  }
}

async function notifyTelevision(device: DeviceRecord, name: string): Promise<void> {
  const tvAddress = deviceAddress(device);
  const localAddress = await env.localAddressFor(tvAddress);
  const tvUrl = televisionRtspUrl(localAddress, name);
  const ports = televisionPorts(device);
  mirrorLog(`[RTSP] 本地 sender 已返回成功，直接通知电视端拉流: ${tvUrl}`);
  mirrorLog(`已向设备发送播放指令: ${tvUrl} (udp:${ports.join(',')})`);
  await pushStream(device, tvUrl, localAddress, ports, device.deviceId ?? '');
  let seen = false;
  try {
    seen = await waitForRtspPlayerReady(tvUrl, 3000);
  } catch (error) {
    mirrorLog(`[RTSP Warning] 查询电视端拉流状态失败: ${errorText(error)}`);
  }
  mirrorLog(
    seen
      ? '[RTSP] 已观察到电视端连入 RTSP 播放会话'
      : '[RTSP Warning] 指令已发送，但短时间内未观察到电视端 RTSP 播放会话',
  );
  await pollPlayers('post_notify');
}

// ---- start

function resolutionSize(resolution: string): [number, number] {
  const match = /^(\d+)x(\d+)$/.exec(resolution);
  return match ? [Number(match[1]), Number(match[2])] : [1920, 1080];
}

const kbpsOf = (bitrate: string) => Number.parseInt(bitrate.replace(/k$/i, ''), 10);

function mirrorConfig(state: MirrorState): MirrorConfig {
  const [width, height] = resolutionSize(state.resolution);
  const source = state.sources.find((candidate) => candidate.id === state.selectedSourceId);
  return {
    width,
    height,
    framerate: state.fps,
    bitrate: `${kbpsOf(state.bitrate)}k`,
    rtsp_profile: state.rtspProfile,
    fit_mode: state.fitMode,
    audio_enabled: state.audio,
    audio_device: null,
    source_id: source?.id ?? (state.selectedSourceId || null),
    monitor_index: source?.monitor_index ?? null,
    monitor_handle: source?.monitor_handle ?? null,
    crop_x: source?.x ?? null,
    crop_y: source?.y ?? null,
    crop_w: source?.width ?? null,
    crop_h: source?.height ?? null,
  };
}

// The RTSP panel hands over { resolution, fps, bitrate (kbps), audio, profile, fitMode }.
type RtspPanelValues = {
  resolution?: string;
  fps?: number;
  bitrate?: number;
  bitrateKbps?: number;
  audio?: boolean;
  profile?: string;
  rtspProfile?: string;
  fitMode?: string;
};

function takePanelValues(): void {
  const values = mirrorStore.get().panelSettings as RtspPanelValues;
  const patch: Partial<MirrorState> = {};
  if (typeof values.resolution === 'string') {
    patch.resolution = values.resolution;
  }
  if (typeof values.fps === 'number') {
    patch.fps = values.fps;
  }
  const kbps = values.bitrate ?? values.bitrateKbps;
  if (typeof kbps === 'number' && kbps > 0) {
    patch.bitrate = `${kbps}k`;
  }
  if (typeof values.audio === 'boolean') {
    patch.audio = values.audio;
  }
  const profile = values.profile ?? values.rtspProfile;
  if (profile === 'motion' || profile === 'compatible') {
    patch.rtspProfile = profile;
  }
  if (typeof values.fitMode === 'string') {
    patch.fitMode = values.fitMode;
  }
  patchMirror(patch);
}

function failStart(text: string, name: string): void {
  const state = mirrorStore.get();
  const device = state.connectedDevice;
  reportMirrorFailure({
    protocol: 'rtsp',
    transport: 'rtsp',
    stage: 'start_mirroring',
    reason: 'rtsp_sender_start_failed',
    error: text,
    attempt_id: `rtsp:${name || 'unknown'}`,
    device_name: device?.name ?? null,
    device_ip: device === null ? null : deviceAddress(device),
    source_id: state.selectedSourceId || null,
  });
  const session = ctl.adoptedSession ?? 0;
  const previousSender = senderState();
  const previousStats = runtimeStats();
  patchMirror({
    rtspSenderState: {
      session_id: session,
      state: 'failed',
      backend: previousSender?.backend || 'rtsp_startup',
      detail: 'RTSP sender 启动失败',
      last_error: text,
      recoverable: false,
    } satisfies RtspSenderState,
    rtspRuntimeStats: {
      session_id: session,
      phase: 'failed',
      backend: previousStats?.backend || 'rtsp_startup',
      audio_enabled: previousStats?.audio_enabled ?? state.audio,
      width: previousStats?.width ?? null,
      height: previousStats?.height ?? null,
      last_error: text,
    } satisfies RtspRuntimeStats,
  });
  setStreaming(false, 'start_failed');
  toast('error', `启动失败: ${text}`);
  void reportClick({ id: 'CAST_FAIL', name: '投屏失败', extra: { protocol: 'rtsp', error: text } });
}

async function start(fromPanel: boolean): Promise<void> {
  if (ctl.starting || (mirrorStore.get().isStreaming && !ctl.recovering)) {
    mirrorLog('[RTSP Guard] 已忽略重复启动请求');
    return;
  }
  ctl.starting = true;
  if (!ctl.recovering) {
    patchMirror({ logLines: [] });
    resetRecovery();
  }
  patchMirror({ rtspSenderState: null, rtspRuntimeStats: null });
  stopPlayerPoll();
  if (fromPanel) {
    takePanelValues();
  }
  let name = ctl.recovering && ctl.streamName !== '' ? ctl.streamName : '';
  try {
    await env.applyRecommendation('rtsp');
    const recovering = ctl.recovering;
    name = name || newStreamName();
    ctl.streamName = name;
    const url = localRtspUrl(name);
    patchMirror({ rtspUrl: url });
    const state = mirrorStore.get();
    const [width, height] = resolutionSize(state.resolution);
    patchMirror({
      rtspRuntimeStats: {
        session_id: 0,
        phase: 'starting',
        backend: 'rtsp_startup',
        audio_enabled: state.audio,
        width,
        height,
      } satisfies RtspRuntimeStats,
      rtspSenderState: {
        session_id: 0,
        state: 'preparing',
        backend: 'rtsp_startup',
        detail: '正在准备 RTSP sender',
        recoverable: true,
      } satisfies RtspSenderState,
    });
    setStreaming(true, 'start');
    mirrorLog('正在启动推流 (RTSP)...');
    mirrorLog(`[RTSP] 本次会话流名: ${name}${recovering ? '（自动恢复复用）' : ''}`);
    if (state.audio) {
      mirrorLog(
        '[RTSP Audio] 已请求输出音频；macOS 原生 RTSP 会优先尝试系统音频采集并随视频一起推流',
      );
    }
    await startMirroring(url, mirrorConfig(state));
    startPlayerPoll();
    const device = mirrorStore.get().connectedDevice;
    if (device !== null) {
      await notifyTelevision(device, name);
    }
    toast('success', 'RTSP 推流已开始');
    void reportClick({ id: 'CAST_SUCCESS', name: '投屏成功', extra: { protocol: 'rtsp' } });
  } catch (error) {
    failStart(errorText(error), name);
  } finally {
    if (isRtsp()) {
      ctl.starting = false;
      deriveStreaming('start_finally');
    }
  }
}

export function startRtsp(given: RtspEnv): Promise<void> {
  env = given;
  return start(true);
}

// ---- recovery

// A stop (here or the window's) or a later recovery makes a ticket stale.
type Ticket = { own: number; stops: number; generation: number };

const takeTicket = (): Ticket => ({
  own: ctl.recoveryTicket,
  stops: ctl.stops,
  generation: env.stopGeneration(),
});

const isCurrent = (ticket: Ticket) =>
  ticket.own === ctl.recoveryTicket &&
  ticket.stops === ctl.stops &&
  ticket.generation === env.stopGeneration();

async function recover(): Promise<void> {
  if (!isRtsp() || ctl.recovering || senderState()?.recoverable !== true) {
    return;
  }
  if (ctl.restartCount >= kRestartLimit) {
    mirrorLog(`[RTSP Recovery] 已达到自动恢复上限 ${kRestartLimit} 次，停止继续重启 sender`);
    return;
  }
  ctl.recoveryTicket += 1;
  const ticket = takeTicket();
  ctl.recovering = true;
  ctl.restartCount += 1;
  cancelStability();
  mirrorLog(`[RTSP Recovery] 检测到 sender 失败，准备执行第 ${ctl.restartCount} 次自动恢复`);
  try {
    await stopMirroring().catch(() => undefined);
    ctl.starting = false;
    if (isCurrent(ticket)) {
      await sleep(kRecoveryPauseMs);
      if (isCurrent(ticket) && isRtsp()) {
        ctl.adoptedSession = null;
        await start(false);
      }
    }
  } catch (error) {
    mirrorLog(`[RTSP Recovery Error] ${errorText(error)}`);
  } finally {
    if (isCurrent(ticket)) {
      ctl.recovering = false;
      deriveStreaming('recovery_end');
    }
  }
}

function scheduleRecoveryCheck(sessionId: number): void {
  cancelRecoveryCheck();
  const ticket = takeTicket();
  ctl.recoveryCheck = setTimeout(() => {
    ctl.recoveryCheck = undefined;
    const current = senderState();
    if (
      isCurrent(ticket) &&
      isRtsp() &&
      current?.state === 'failed' &&
      current.session_id === sessionId
    ) {
      void recover();
    }
  }, kRecoveryCheckMs);
}

function startStability(sessionId: number): void {
  cancelStability();
  ctl.stability = setTimeout(() => {
    ctl.stability = undefined;
    const current = senderState();
    if (isRtsp() && current?.state === 'streaming' && current.session_id === sessionId) {
      ctl.restartCount = 0;
      mirrorLog('[RTSP Recovery] 当前会话已稳定运行，自动恢复计数已清零');
    }
  }, kStableAfterMs);
}

// ---- events

function admitted(sessionId: number): boolean {
  const next = adoptSession(ctl.adoptedSession, sessionId);
  if (next === false) {
    return false;
  }
  ctl.adoptedSession = next;
  return true;
}

export function onRuntimeStats(payload: RtspRuntimeStats): void {
  if (!admitted(payload.session_id)) {
    return;
  }
  const before = runtimeStats();
  const next = mergeRuntimeStats(before, payload);
  patchMirror({ rtspRuntimeStats: next });
  if (!sameRecord(before, next) && next.last_error) {
    mirrorLog(`[RTSP Stats] ${next.last_error}`);
  }
  deriveStreaming(`runtime_stats:${next.phase}`);
}

export function onSenderState(payload: RtspSenderState): void {
  if (!admitted(payload.session_id)) {
    return;
  }
  const before = senderState();
  const next = mergeSenderState(before, payload);
  patchMirror({ rtspSenderState: next });
  if (!sameRecord(before, next)) {
    mirrorLog(`[RTSP State] ${next.detail || `state=${next.state}, backend=${next.backend}`}`);
    if (next.last_error) {
      mirrorLog(`[RTSP State Error] ${next.last_error}`);
    }
  }
  deriveStreaming(`sender_state:${next.state}`);
  if (next.state === 'failed' && next.recoverable) {
    cancelStability();
    scheduleRecoveryCheck(next.session_id);
  } else if (next.state === 'streaming') {
    startStability(next.session_id);
  } else if (next.state === 'stopped') {
    cancelStability();
  }
}

export function onStartupStage(payload: { session_id: number }): void {
  admitted(payload.session_id);
}

export function listenToRtspEvents(): Unlisten[] {
  return [
    listen<RtspRuntimeStats>('rtsp-runtime-stats', onRuntimeStats),
    listen<RtspSenderState>('rtsp-sender-state', onSenderState),
    listen<{ session_id: number }>('rtsp-startup-stage', onStartupStage),
  ];
}

// The window goes away: no timer of the session may fire after it.
export function clearRtspTimers(): void {
  cancelRecoveryCheck();
  cancelStability();
  stopPlayerPoll();
}

// ---- stop and relaunch

export async function stopRtsp(
  given: RtspEnv,
  _reason: string,
  options: { silent?: boolean } = {},
): Promise<void> {
  env = given;
  ctl.stops += 1;
  await stopMirroring();
  patchMirror({ rtspSenderState: null, rtspRuntimeStats: null, signalingAddress: '' });
  resetRecovery();
  ctl.streamName = '';
  stopPlayerPoll();
  ctl.starting = false;
  setStreaming(false, 'stop');
  if (options.silent !== true) {
    toast('warning', '推流已停止');
  }
}

export async function relaunchRtsp(given: RtspEnv, address: string): Promise<void> {
  env = given;
  const state = mirrorStore.get();
  const device = state.connectedDevice;
  const name = streamNameFromUrl(state.rtspUrl);
  if (device === null || name === '') {
    toast('warning', '当前没有可重拉起的 RTSP 会话，请重新开始投屏');
    return;
  }
  const localAddress = await env.localAddressFor(address);
  const tvUrl = televisionRtspUrl(localAddress, name);
  const ports = televisionPorts(device);
  mirrorLog('[Relaunch] Sending RTSP APP_PUSH_STREAM command...');
  mirrorLog(`发送 RTSP 指令: ${tvUrl} -> ${address} (ports: ${ports.join(',')})`);
  await pushStream(device, tvUrl, localAddress, ports, device.deviceId || 'manual-room');
  toast('success', '已发送 RTSP 拉起指令');
}

// ---- the macOS capture self-test

type SmokeValues = { resolution?: string; fps?: number; audio?: boolean };

export async function smokeTestRtsp(settings: unknown): Promise<void> {
  if (!isMacUserAgent(userAgent())) {
    toast('warning', '当前原生采集试运行仅支持 macOS');
    return;
  }
  const state = mirrorStore.get();
  const source = state.sources.find((candidate) => candidate.id === state.selectedSourceId);
  if (source === undefined) {
    toast('warning', '当前未找到可用投屏源，请稍后重试');
    return;
  }
  const values = (settings ?? {}) as SmokeValues;
  const [width, height] = resolutionSize(values.resolution ?? state.resolution);
  const framerate = values.fps ?? state.fps;
  const audio = values.audio ?? state.audio;
  patchMirror({ isNativeSmokeTesting: true });
  mirrorLog(
    `[Native Capture] 开始试运行: source=${source.id} monitor_index=${source.monitor_index ?? 'null'} size=${width}x${height} fps=${framerate} audio=${audio}`,
  );
  try {
    const answer = await runNativeCaptureSmokeTest({
      source_id: source.id,
      monitor_index: source.monitor_index,
      width,
      height,
      framerate,
      audio_enabled: audio,
      duration_ms: 1200,
    });
    if (answer?.first_frame_received !== true) {
      toast('error', '原生采集试运行失败：未收到首帧');
    } else if (audio && answer.first_audio_received !== true) {
      toast('warning', '原生采集已拿到视频首帧，但当前未收到音频 buffer');
    } else {
      toast('success', '原生采集试运行成功，已收到首帧');
    }
  } catch (error) {
    mirrorLog(`[Native Capture Error] ${errorText(error)}`);
    toast('error', `原生采集试运行失败: ${errorText(error)}`);
  } finally {
    patchMirror({ isNativeSmokeTesting: false });
  }
}

// Tests only.
export function rtspControllerForTests() {
  return {
    restartCount: () => ctl.restartCount,
    streamName: () => ctl.streamName,
    adoptedSession: () => ctl.adoptedSession,
    playerCount: () => ctl.playerCount,
  };
}

// Tests only.
export function resetRtspControllerForTests(): void {
  clearRtspTimers();
  ctl = initialController();
  env = kIdleEnv;
}
