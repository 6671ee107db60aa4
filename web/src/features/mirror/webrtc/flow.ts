// The WebRTC branches of the orchestration: the start with its gate, recommendation, token,
// reachability check and room; the stop and reset shared by both engines; the relaunch. Starts
// and stops run one after another on one promise chain.

import { autoSaveWebRtcLog } from '@/features/mirror/api/auto-save-webrtc-log';
import { checkHostReachable } from '@/features/mirror/api/check-host-reachable';
import { sendCommand } from '@/features/mirror/api/send-command';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { startNativeRelay, stopNativeRelay } from '@/features/mirror/native-relay';
import {
  laterFlows,
  localAddressFor,
  runStart,
  stopStream,
  takeSnapshot,
} from '@/features/mirror/orchestration';
import { refreshSources } from '@/features/mirror/refresh-sources';
import { deviceAddress, mirrorStore, patchMirror } from '@/features/mirror/store';
import type { DeviceRecord } from '@/features/mirror/types/device';
import {
  enterStopping,
  gateText,
  isGateClosed,
  openGate,
  startCooldown,
} from '@/features/mirror/webrtc/gate';
import {
  announceLaunchSettings,
  recommendLaunchSettings,
} from '@/features/mirror/webrtc/recommendation';
import { closePorts, makeRoomId, signalingPortOf } from '@/features/mirror/webrtc/room';
import {
  isCurrent,
  kClosePayload,
  launchTvWebRtcReceiver,
  releaseInPageMedia,
  socketStateText,
  startInPageSession,
} from '@/features/mirror/webrtc/session';
import { reportClick } from '@/lib/tracking';
import { toast } from '@/lib/ui/notify';

const kRelaunchPauseMs = 800;

let chain: Promise<unknown> = Promise.resolve();

// Runs `step` after everything queued before it settled; a failure does not break the chain.
function queued<T>(step: () => Promise<T>): Promise<T> {
  const run = chain.then(step, step);
  chain = run.catch(() => undefined);
  return run;
}

// The device part of a room: the discovery record's id, else the record's, else `fallback`.
export function devicePartOf(device: DeviceRecord, fallback: string): string {
  const rawId = device.raw?.id;
  if (typeof rawId === 'string' && rawId !== '') {
    return rawId;
  }
  return device.id || fallback;
}

function castFail(error: string): void {
  void reportClick({
    id: 'CAST_FAIL',
    name: '投屏失败',
    extra: { protocol: mirrorStore.get().activeProtocol, error },
  });
}

function clearAttempt(): void {
  patchMirror({ webRtcSessionToken: 0, currentRoom: '' });
}

// Whether the last WebRTC start passed its checks and handed over to an engine.
let lastStartPassed = false;

async function startWebRtc(): Promise<boolean> {
  const initial = mirrorStore.get();
  if (isGateClosed(initial)) {
    const text = gateText(initial);
    mirrorLog(`[Guard] ${text}`);
    toast('warning', text || '当前正在重置投屏状态，请稍后重试');
    return false;
  }
  const device = initial.connectedDevice;
  if (device === null) {
    toast('warning', '请先选择设备');
    patchMirror({ isConnectModalOpen: true });
    return false;
  }
  const selected = initial.sources.find((source) => source.id === initial.selectedSourceId);
  if (selected === undefined && initial.activeProtocol !== 'webview_webrtc') {
    toast('warning', '当前未找到可用投屏源，请重新选择投屏源');
    return false;
  }
  const protocol = initial.activeProtocol;
  const panel = takeSnapshot(protocol, initial);
  patchMirror({ panelSettings: panel });
  const launch = await recommendLaunchSettings(protocol, panel);
  announceLaunchSettings(launch);

  const token = mirrorStore.get().webRtcSessionCounter + 1;
  patchMirror({ webRtcSessionCounter: token, webRtcSessionToken: token });
  const address = deviceAddress(device);
  mirrorLog(`[Connection] Checking if device ${address} is reachable...`);
  toast('info', '正在连接设备...');
  let reachable: boolean;
  try {
    reachable = await checkHostReachable(address);
  } catch (error) {
    if (!isCurrent(token)) {
      return false;
    }
    mirrorLog(`[Connection Error] ${String(error)}`);
    toast('error', '连接检查失败');
    castFail('connection_check_failed');
    clearAttempt();
    return false;
  }
  if (!isCurrent(token)) {
    return false;
  }
  if (!reachable) {
    mirrorLog(`[Connection] Device ${address} unreachable.`);
    toast('warning', '无法连接到设备，请确认设备在线或重新选择');
    castFail('device_offline');
    patchMirror({ isConnectModalOpen: true });
    clearAttempt();
    return false;
  }
  mirrorLog(`[Connection] Device ${address} is online.`);

  openGate();
  const devicePart = devicePartOf(device, 'unknown');
  const room = makeRoomId(devicePart, token);
  patchMirror({ isStreaming: true, currentRoom: room, currentFps: null });
  mirrorLog(`[Session] WebRTC room=${room}`);
  const source = selected === undefined ? null : { ...selected };
  const state = mirrorStore.get();
  if (state.useNativeWebRTC) {
    void startNativeRelay({
      device: state.connectedDevice,
      room,
      source,
      settings: launch,
      isActive: () => isCurrent(token),
      launchTvReceiver: (target) =>
        launchTvWebRtcReceiver(target.localIp, target.port, target.devicePart, target.room),
      stopSession: (reason) => stopStream(reason),
    });
  } else {
    void startInPageSession({ devicePart, token, room, source, launch });
  }
  return true;
}

function sendClose(device: DeviceRecord): void {
  const address = deviceAddress(device);
  const ports = closePorts(typeof device.port === 'number' ? device.port : undefined);
  mirrorLog(`[Stop] 发送关闭指令到 ${address} (ports: ${ports.join(',')})...`);
  const rawId = device.raw?.id;
  const deviceId = typeof rawId === 'string' && rawId !== '' ? rawId : device.id || '';
  for (const port of ports) {
    sendCommand({
      device_ip: address,
      device_port: port,
      event_name: 'ov_cmd',
      event_data: kClosePayload,
      device_id: deviceId,
      action: 'ov_cmd',
      from: 'velmora_desktop',
    }).catch((error: unknown) => console.error('ov_cmd failed:', String(error)));
  }
}

// The WebRTC stop and reset, for both engines.
export async function stopWebRtcSession(reason = 'manual'): Promise<void> {
  enterStopping();
  clearAttempt();
  mirrorLog(`[WebRTC Stop] 进入重置流程，reason=${reason}`);
  const state = mirrorStore.get();
  if (state.connectedDevice !== null) {
    sendClose(state.connectedDevice);
  }
  try {
    await autoSaveWebRtcLog(mirrorStore.get().logLines.slice(-100));
  } catch (error) {
    console.error('auto_save_webrtc_log failed:', String(error));
  }
  patchMirror({ activeEncoder: '' });
  if (state.useNativeWebRTC) {
    await stopNativeRelay(reason);
  } else {
    releaseInPageMedia();
  }
  void refreshSources().catch(() => undefined);
  startCooldown();
  patchMirror({ isStreaming: false, signalingAddress: '', currentFps: null });
  toast('warning', `WebRTC 投屏已停止，${gateText(mirrorStore.get()) || '请稍后再重新投屏'}`);
}

// Resolves once the cool-down ended and the source check decided.
function gateSettled(): Promise<void> {
  const settled = () => {
    const state = mirrorStore.get();
    return state.startGatePhase === 'idle' || state.startGatePhase === 'source_invalid';
  };
  if (settled()) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const unsubscribe = mirrorStore.subscribe(() => {
      if (settled()) {
        unsubscribe();
        resolve();
      }
    });
  });
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function relaunchWebRtc(address: string, devicePart: string): Promise<void> {
  const state = mirrorStore.get();
  let localIp = '127.0.0.1';
  try {
    localIp = await localAddressFor(address);
  } catch (error) {
    console.error('get_local_ip_for_target failed:', String(error));
  }
  if (state.currentRoom === '') {
    toast('warning', '当前没有可重拉起的 WebRTC 会话，请重新开始投屏');
    return;
  }
  mirrorLog(`[Relaunch] Restarting WebRTC stream to ${address}...`);
  if (!state.isStreaming) {
    await launchTvWebRtcReceiver(
      localIp,
      signalingPortOf(state.signalingAddress),
      devicePart,
      state.currentRoom,
    );
    toast('success', '已发送 WebRTC 拉起指令');
    return;
  }
  await stopStream('relaunch');
  await sleep(kRelaunchPauseMs);
  // A start inside the cool-down would be refused: wait for the gate to decide first.
  await gateSettled();
  lastStartPassed = false;
  await runStart();
  if (lastStartPassed) {
    toast('success', '已重新拉起 WebRTC');
  }
}

export function installWebRtcFlows(): void {
  laterFlows.startWebRtc = () =>
    queued(async () => {
      lastStartPassed = await startWebRtc();
    });
  laterFlows.stopWebRtc = (reason) => queued(() => stopWebRtcSession(reason));
  laterFlows.relaunchWebRtc = relaunchWebRtc;
  laterFlows.webRtcSocketState = socketStateText;
  laterFlows.applyRecommendation = async (protocol) => {
    announceLaunchSettings(
      await recommendLaunchSettings(protocol, takeSnapshot(protocol, mirrorStore.get())),
    );
  };
}

// Tests only.
export function resetWebRtcFlowsForTests(): void {
  chain = Promise.resolve();
  lastStartPassed = false;
}
