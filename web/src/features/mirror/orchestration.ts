// The main window's mirroring flows: the handlers of the mirroring view's events, the start
// with its direct branch and time budget, stop, relaunch and the live fit mode. The WebRTC and
// RTSP branches run through `laterFlows` until their flows land.

import { relaunchDirectStreaming } from '@/features/mirror/api/relaunch-direct-streaming';
import {
  startDirectStreaming,
  type DirectStartRequest,
} from '@/features/mirror/api/start-direct-streaming';
import { stopDirectStreaming } from '@/features/mirror/api/stop-direct-streaming';
import { updateDirectFitMode } from '@/features/mirror/api/update-direct-fit-mode';
import { postDebugEvent } from '@/features/mirror/debug-sink';
import { showDirectStartFailure } from '@/features/mirror/explanations';
import { mirrorInfo, mirrorLog, mirrorWarn } from '@/features/mirror/mirror-log';
import {
  nativeBootPolicyStore,
  nativeWebRtcAllowed,
} from '@/features/mirror/native-relay/boot-policy';
import {
  relaunchRtsp,
  smokeTestRtsp,
  startRtsp,
  stopRtsp,
  type RtspEnv,
} from '@/features/mirror/rtsp/controller';
import {
  deviceAddress,
  isWebRtcProtocol,
  mirrorStore,
  patchMirror,
  type MirrorState,
} from '@/features/mirror/store';
import { reResolveDevice } from '@/features/mirror/tracker';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type {
  MirrorSettings,
  ProtocolName,
  StartDirectPayload,
  WebRtcPanelSettings,
} from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { getLocalIpForTarget } from '@/lib/network-identity';
import { reportClick } from '@/lib/tracking';
import { toast } from '@/lib/ui/notify';

// ---- derived values

export function bitrateKbpsOf(bitrate: string): number {
  const value = Number.parseInt(bitrate.replace(/k$/i, ''), 10);
  return Number.isFinite(value) && value > 0 ? value : 15000;
}

export function computeRtspProfile(settings: {
  mode: string;
  fps: number;
  resolution: string;
  bitrateKbps: number;
}): 'motion' | 'compatible' {
  if (settings.mode === 'game' || settings.fps >= 50) {
    return 'motion';
  }
  return settings.resolution === '1280x720' && settings.bitrateKbps <= 8000
    ? 'motion'
    : 'compatible';
}

// The settings record of the state for protocol P.
export function takeSnapshot(protocol: ProtocolName, state: MirrorState): MirrorSettings {
  const base = {
    resolution: state.resolution,
    fps: state.fps,
    bitrateKbps: bitrateKbpsOf(state.bitrate),
    audio: state.audio,
    mode: state.mode,
    fitMode: state.fitMode,
    encoderPreference: state.encoderPreference,
  };
  const computed = computeRtspProfile(base);
  const kept = state.rtspProfile === 'motion' || state.rtspProfile === 'compatible';
  return { ...base, rtspProfile: protocol === 'rtsp' && kept ? state.rtspProfile : computed };
}

export function resolutionSize(resolution: string): [number, number] {
  const match = /^(\d+)x(\d+)$/.exec(resolution);
  const width = match ? Number(match[1]) : NaN;
  const height = match ? Number(match[2]) : NaN;
  return width > 0 && height > 0 ? [width, height] : [1920, 1080];
}

export const isWindowSource = (source: VideoSource): boolean =>
  source.type.toLowerCase().includes('window') || source.id.toLowerCase().startsWith('window-');

// ---- local address toward the television

const kVpnRanges: [number, number][] = [
  [ipv4Number('198.18.0.0'), 15],
  [ipv4Number('100.64.0.0'), 10],
  [ipv4Number('169.254.0.0'), 16],
];

function ipv4Number(address: string): number {
  const parts = address.split('.').map(Number);
  if (parts.length !== 4 || parts.some((p) => !Number.isInteger(p) || p < 0 || p > 255)) {
    return NaN;
  }
  return ((parts[0]! << 24) | (parts[1]! << 16) | (parts[2]! << 8) | parts[3]!) >>> 0;
}

export function looksLikeVpnAddress(address: string): boolean {
  const value = ipv4Number(address);
  return kVpnRanges.some(([base, bits]) => {
    const mask = (0xffffffff << (32 - bits)) >>> 0;
    return Number.isFinite(value) && (value & mask) >>> 0 === base;
  });
}

// The computer's address toward the television; a VPN-looking one is used all the same.
export async function localAddressFor(targetIp: string | null): Promise<string> {
  const address = await getLocalIpForTarget(targetIp);
  if (looksLikeVpnAddress(address)) {
    mirrorLog(
      `[Network Warning] 本机地址 ${address} 疑似 VPN/虚拟网卡地址，电视端可能无法连接。如电脑开启了 Clash/Mihomo 等代理的 TUN 模式，请尝试关闭或设置局域网直连`,
    );
  }
  return address;
}

// ---- the WebRTC and RTSP flows (a later step builds them)

export type LaterFlows = {
  startWebRtc(): Promise<void>;
  stopWebRtc(reason: string): Promise<void>;
  relaunchWebRtc(address: string, devicePart: string): Promise<void>;
  startRtsp(): Promise<void>;
  stopRtsp(reason: string, options?: { silent?: boolean }): Promise<void>;
  relaunchRtsp(address: string): Promise<void>;
  smokeTestRtsp(settings: unknown): Promise<void>;
  updateNativeFitMode(mode: string): Promise<void>;
  // The WebRTC signaling socket's state for the stop's debug line.
  webRtcSocketState(): string;
  // The network recommendation, which the WebRTC flow builds and the RTSP start takes too.
  applyRecommendation(protocol: 'rtsp'): Promise<void>;
};

const notYet = async () => {
  toast('warning', '当前版本暂不支持该投屏方式');
};

// The RTSP start takes the network recommendation from the WebRTC flow, which builds it.
const rtspEnv: RtspEnv = {
  localAddressFor: (targetIp) => localAddressFor(targetIp),
  stopGeneration: () => rtspGeneration(),
  applyRecommendation: (protocol) => laterFlows.applyRecommendation(protocol),
};

export const laterFlows: LaterFlows = {
  startWebRtc: notYet,
  stopWebRtc: async () => {
    patchMirror({ isStreaming: false });
  },
  relaunchWebRtc: notYet,
  startRtsp: () => startRtsp(rtspEnv),
  stopRtsp: (reason, options) => stopRtsp(rtspEnv, reason, options),
  relaunchRtsp: (address) => relaunchRtsp(rtspEnv, address),
  smokeTestRtsp: (settings) => smokeTestRtsp(settings),
  updateNativeFitMode: async () => undefined,
  webRtcSocketState: () => 'null',
  applyRecommendation: async () => undefined,
};

// ---- the window's view, handed in at mount

export type MirrorHost = { currentView: () => string; showView: (view: 'mirror') => void };

let host: MirrorHost = { currentView: () => 'mirror', showView: () => undefined };

export function setMirrorHost(next: MirrorHost): void {
  host = next;
}

export const currentView = (): string => host.currentView();
export const showMirrorView = (): void => host.showView('mirror');

// ---- start

const kTimeoutMarker = '__direct_start_timeout__';
const kRelaunchPauseMs = 800;

// Every Stop of the direct stream counts up; a start remembers the count it began with.
let directStops = 0;
let latestDirectAttempt = 0;
let rtspRecoveryGeneration = 0;

export function rtspGeneration(): number {
  return rtspRecoveryGeneration;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function sendCastStart(state: MirrorState): void {
  const device = state.connectedDevice;
  void reportClick({
    id: 'CAST_START',
    name: '开始投屏',
    pageId: 'mirror_home',
    pageName: '首页',
    contentId: deviceAddress(device),
    contentName: device?.name ?? '',
    extra: { protocol: state.activeProtocol },
  });
}

// Answers false when a direct start did not get the stream running.
export async function runStart(): Promise<boolean> {
  const state = mirrorStore.get();
  sendCastStart(state);
  if (state.activeProtocol === 'direct') {
    return directStart();
  }
  if (isWebRtcProtocol(state.activeProtocol)) {
    await laterFlows.startWebRtc();
  } else {
    await laterFlows.startRtsp();
  }
  return true;
}

function directRequest(state: MirrorState, device: DeviceRecord, source: VideoSource) {
  const [width, height] = resolutionSize(state.resolution);
  const request: DirectStartRequest = {
    config: {
      host: deviceAddress(device),
      device_port: typeof device.port === 'number' ? device.port : null,
      device_name: 'Desktop PC',
      video_width: width,
      video_height: height,
      video_fps: state.fps,
      bitrate_kbps: bitrateKbpsOf(state.bitrate),
      enable_audio: state.audio,
      audio_codec: 'AAC',
      mode: state.mode,
      fit_mode: state.fitMode,
      capture_mode: state.captureMode,
      encoder: state.encoder,
    },
    sourceId: source.id,
    monitorIndex: source.monitor_index ?? null,
    monitorHandle: source.monitor_handle ?? null,
    cropX: source.x ?? null,
    cropY: source.y ?? null,
    cropW: source.width ?? null,
    cropH: source.height ?? null,
  };
  return request;
}

// A success that arrives after a Stop would leave the screen going to the television behind
// an idle panel: stop it again, quietly, unless a newer start owns the stream by now.
function mendLateSuccess(attempt: number, stopsAtStart: number): void {
  if (attempt !== latestDirectAttempt || directStops === stopsAtStart) {
    return;
  }
  mirrorInfo('[Direct] 启动成功晚于停止，已立即再次停止');
  stopDirectStreaming().catch((error: unknown) =>
    mirrorLog(`[Direct Error] 停止晚到的投屏失败: ${String(error)}`),
  );
}

async function directStart(): Promise<boolean> {
  const state = mirrorStore.get();
  const device = state.connectedDevice;
  let source = state.sources.find((candidate) => candidate.id === state.selectedSourceId);
  if (state.captureMode !== 'd3d11' && source !== undefined && isWindowSource(source)) {
    source = state.sources.find((candidate) => !isWindowSource(candidate));
    patchMirror({ selectedSourceId: source?.id ?? '' });
  }
  if (source === undefined || device === null) {
    toast('warning', '当前没有可用的屏幕源');
    return false;
  }
  patchMirror({ isStreaming: true });
  const address = deviceAddress(device);
  const budget = state.startBudgetMs;
  const margin = state.guardMarginMs;
  const attempt = ++latestDirectAttempt;
  const stopsAtStart = directStops;
  const call = startDirectStreaming(directRequest(mirrorStore.get(), device, source));
  call.then(
    (answer) => {
      if (answer?.success === true) {
        mendLateSuccess(attempt, stopsAtStart);
      }
    },
    () => undefined,
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(kTimeoutMarker)), budget + margin);
  });
  const fail = (stage: string, reason: string, detail: string) =>
    showDirectStartFailure({ stage, reason, detail, address, sourceId: source.id });
  try {
    const answer = await Promise.race([call, limit]);
    if (answer?.success !== true) {
      const message = answer?.error_message || '电视端未接受本次投屏协商';
      const lower = message.toLowerCase();
      if (lower.includes('direct start timed out')) {
        mirrorWarn(`[Direct] 后端启动预算超时（${message}），跳过设备 ID 复查`);
        fail('start_direct_streaming', 'direct_start_budget_timeout', message);
      } else {
        if (lower.includes('failed to connect to tv') || lower.includes('tv unreachable')) {
          void reResolveDevice({ silent: false });
        }
        fail('negotiate', 'direct_negotiation_failed', message);
      }
      return false;
    }
    if (directStops !== stopsAtStart) {
      // Stopped while waiting: mendLateSuccess ends it; nothing to announce.
      return false;
    }
    toast('success', '已启动 Direct 极速投屏');
    return true;
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (text === kTimeoutMarker) {
      const seconds = (ms: number) => Math.round(ms / 1000);
      fail(
        'start_direct_streaming',
        'direct_start_timeout',
        `后端在 ${seconds(budget + margin)} 秒内没有返回结果（后端预算 ${seconds(budget)}s + IPC 余量 ${seconds(margin)}s）`,
      );
    } else {
      fail('start_direct_streaming', 'direct_start_exception', String(error));
    }
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// ---- the view's events

export async function handleStartDirect(payload: StartDirectPayload): Promise<void> {
  if (mirrorStore.get().connectedDevice === null) {
    toast('warning', '请先连接电视设备');
    return;
  }
  patchMirror({
    resolution: payload.resolution,
    fps: payload.fps,
    bitrate: `${payload.bitrate}k`,
    audio: payload.audio,
    fitMode: payload.fitMode,
    mode: payload.mode,
    captureMode: payload.captureMode,
    encoder: payload.encoder,
    activeProtocol: 'direct',
    pontiroNetworkWarning: null,
  });
  await runStart();
}

function applyWebRtcPanelSettings(settings: WebRtcPanelSettings): void {
  const state = mirrorStore.get();
  const patch: Partial<MirrorState> = {
    resolution: settings.resolution,
    fps: settings.fps,
    audio: settings.audio,
    useNativeStream: settings.useNative === true,
    bitrate: settings.bitrate === undefined ? state.bitrate : `${settings.bitrate}k`,
    fitMode: settings.fitMode,
    mode: settings.mode ?? 'office',
    encoderPreference: settings.encoderPreference ?? 'auto',
  };
  const next = { ...state, ...patch };
  const snapshot = takeSnapshot('webview_webrtc', next);
  patchMirror({ ...patch, panelSettings: snapshot });
}

export async function handleStartWebviewWebRtc(settings: WebRtcPanelSettings): Promise<void> {
  applyWebRtcPanelSettings(settings);
  patchMirror({ activeProtocol: 'webview_webrtc', useNativeWebRTC: false });
  await runStart();
}

export async function handleStartNativeWebRtc(settings: WebRtcPanelSettings): Promise<void> {
  applyWebRtcPanelSettings(settings);
  const boot = nativeBootPolicyStore.get();
  if (!nativeWebRtcAllowed(boot)) {
    patchMirror({ activeProtocol: 'webview_webrtc', useNativeWebRTC: false });
    mirrorLog(
      `[Native WebRTC][启动守卫] 当前机器已禁用原生 WebRTC，改走 WebView WebRTC：${boot.policy?.reason ?? ''}`,
    );
  } else {
    patchMirror({ activeProtocol: 'native_webrtc', useNativeWebRTC: true });
  }
  await runStart();
}

export async function handleStartRtsp(settings: MirrorSettings): Promise<void> {
  patchMirror({ panelSettings: settings, activeProtocol: 'rtsp' });
  await runStart();
}

export async function handleSmokeTestNativeRtsp(settings: MirrorSettings): Promise<void> {
  await laterFlows.smokeTestRtsp(settings);
}

export function selectSource(id: string): void {
  patchMirror({ selectedSourceId: id });
}

export function openConnectModal(): void {
  patchMirror({ isConnectModalOpen: true });
}

export function closeConnectModal(): void {
  patchMirror({ isConnectModalOpen: false });
}

// ---- stop

export async function stopStream(reason: string, options: { silent?: boolean } = {}) {
  rtspRecoveryGeneration += 1;
  const state = mirrorStore.get();
  const view = currentView();
  mirrorWarn(
    `[Mirror] stopStream called reason=${reason} useNativeStream=${state.useNativeStream} isStreaming=${state.isStreaming} currentView=${view}`,
  );
  // The native relay's three flags come with the relay.
  mirrorInfo(
    `[Stop Debug] protocol=${state.activeProtocol} native=${state.useNativeWebRTC} ready=false videoTrack=false firstFrame=false ws=${laterFlows.webRtcSocketState()} view=${view}`,
  );
  mirrorInfo(`正在停止推流... reason=${reason}`);
  try {
    if (isWebRtcProtocol(state.activeProtocol)) {
      await laterFlows.stopWebRtc(reason);
    } else if (state.activeProtocol === 'direct') {
      directStops += 1;
      await stopDirectStreaming();
      patchMirror({ isStreaming: false });
      if (options.silent !== true) {
        toast('warning', '推流已停止');
      }
    } else {
      await laterFlows.stopRtsp(reason, options);
    }
  } catch (error) {
    toast('error', `停止失败: ${String(error)}`);
  }
}

// ---- relaunch

function roomDevicePart(device: DeviceRecord, fallback: string): string {
  const rawId = device.raw?.id;
  if (typeof rawId === 'string' && rawId !== '') {
    return rawId;
  }
  return device.id || fallback;
}

export async function relaunch(): Promise<void> {
  const state = mirrorStore.get();
  const device = state.connectedDevice;
  if (device === null) {
    toast('warning', '未连接设备');
    return;
  }
  const address = deviceAddress(device);
  await localAddressFor(address).catch((error: unknown) =>
    console.error('get_local_ip_for_target failed:', String(error)),
  );
  const devicePart = roomDevicePart(device, 'manual-room');
  if (state.activeProtocol === 'direct') {
    mirrorLog(`[Relaunch] Restarting Pontiro stream to ${address}...`);
    if (state.isStreaming) {
      await stopStream('relaunch');
      await sleep(kRelaunchPauseMs);
      if (await runStart()) {
        toast('success', '已重新拉起原生直投');
      }
      return;
    }
    try {
      await relaunchDirectStreaming({
        host: address,
        devicePort: typeof device.port === 'number' ? device.port : null,
        deviceName: 'Desktop PC',
      });
      toast('success', '已发送原生直投拉起指令');
    } catch (error) {
      showDirectStartFailure({
        stage: 'relaunch_direct_streaming',
        reason: 'direct_relaunch_failed',
        detail: String(error),
        address,
        sourceId: state.selectedSourceId,
      });
    }
    return;
  }
  if (state.activeProtocol === 'rtsp') {
    await laterFlows.relaunchRtsp(address);
    return;
  }
  await laterFlows.relaunchWebRtc(address, devicePart);
}

// ---- live fit mode

export async function handleUpdateFitMode(mode: string): Promise<void> {
  patchMirror({ fitMode: mode });
  const state = mirrorStore.get();
  const source = state.sources.find((candidate) => candidate.id === state.selectedSourceId);
  const size = (value: number | null | undefined) =>
    typeof value === 'number' && value > 0 ? String(value) : '-';
  mirrorLog(
    `[Mirror][切换缩放] mode=${mode} 源=${size(source?.width)}x${size(source?.height)} 目标=${state.resolution}`,
  );
  postDebugEvent('A', 'MainLayout:handleUpdateFitMode', '[DEBUG] fitMode toggled', {
    fitMode: mode,
    isStreaming: state.isStreaming,
    protocol: state.activeProtocol,
    useNativeWebRTC: state.useNativeWebRTC,
    selectedSourceId: state.selectedSourceId,
    selectedSourceName: source?.name ?? null,
    sourceWidth: source?.width ?? null,
    sourceHeight: source?.height ?? null,
    targetResolution: state.resolution,
  });
  if (!state.isStreaming) {
    return;
  }
  if (state.activeProtocol === 'direct') {
    mirrorLog(`[Direct] 正在动态切换缩放模式为 ${mode}...`);
    try {
      await updateDirectFitMode(mode);
      mirrorLog(`[Direct] 缩放模式已切换为 ${mode}`);
    } catch (error) {
      mirrorLog(`[Direct Error] 动态切换缩放失败: ${String(error)}`);
    }
    return;
  }
  if (state.activeProtocol !== 'native_webrtc' || !state.useNativeWebRTC) {
    mirrorLog('[Mirror] 当前仅 Native WebRTC 和原生直投支持投屏中动态切换缩放模式');
    return;
  }
  await laterFlows.updateNativeFitMode(mode);
}

// Tests only.
export function resetOrchestrationForTests(): void {
  directStops = 0;
  latestDirectAttempt = 0;
  rtspRecoveryGeneration = 0;
  host = { currentView: () => 'mirror', showView: () => undefined };
}
