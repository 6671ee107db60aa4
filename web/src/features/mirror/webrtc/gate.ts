// The start gate: keeps a new WebRTC start from racing the end of the previous session. A stop
// closes it ("stopping"), its end starts a 2 s cool-down, after which the source list is
// refreshed and the selected source checked before the gate opens again.

import { refreshSources } from '@/features/mirror/refresh-sources';
import {
  mirrorStore,
  patchMirror,
  type MirrorState,
  type StartGatePhase,
} from '@/features/mirror/store';
import type { VideoSource } from '@/features/mirror/types/source';

export const kCooldownMs = 2000;
const kTickMs = 250;

export const kStoppingText = '正在等待本地管道和电视端退出，请稍后再重新投屏';
export const kSourceInvalidText = '当前投屏源还未恢复稳定，请刷新并重新选择投屏源后再试';

type GateView = Pick<MirrorState, 'startGatePhase' | 'cooldownDeadline' | 'clock'>;

const remainingMs = (gate: GateView): number => Math.max(0, gate.cooldownDeadline - gate.clock);

export function isGateClosed(gate: GateView): boolean {
  return (
    gate.startGatePhase === 'stopping' ||
    gate.startGatePhase === 'source_invalid' ||
    remainingMs(gate) > 0
  );
}

export function gateText(gate: GateView): string {
  if (gate.startGatePhase === 'stopping') {
    return kStoppingText;
  }
  if (gate.startGatePhase === 'source_invalid') {
    return kSourceInvalidText;
  }
  const left = remainingMs(gate);
  return left > 0 ? `正在重置投屏状态，约 ${Math.ceil(left / 1000)} 秒后开始校验投屏源` : '';
}

export function isSourceUsable(source: VideoSource | undefined): boolean {
  const width = source?.width;
  const height = source?.height;
  if (typeof width !== 'number' || typeof height !== 'number') {
    return false;
  }
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) {
    return false;
  }
  return source!.type !== 'window' || (width >= 160 && height >= 90);
}

export const sourceSignature = (sources: VideoSource[]): string =>
  sources.map((s) => `${s.id}:${s.width ?? 0}x${s.height ?? 0}`).join('|');

let generation = 0;
let timer: ReturnType<typeof setInterval> | undefined;
let unwatch: (() => void) | undefined;

function stopTimer(): void {
  if (timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
}

function setPhase(phase: StartGatePhase): void {
  if (phase === 'idle' || phase === 'stopping') {
    generation += 1;
  }
  patchMirror({ startGatePhase: phase });
  watchWhileInvalid(phase === 'source_invalid');
}

export function validateSource(): void {
  const state = mirrorStore.get();
  if (state.startGatePhase === 'stopping' || remainingMs(state) > 0) {
    return;
  }
  const source = state.sources.find((candidate) => candidate.id === state.selectedSourceId);
  setPhase(isSourceUsable(source) ? 'idle' : 'source_invalid');
}

// While the source is invalid, every change of phase, selection or list checks it again.
function watchWhileInvalid(on: boolean): void {
  if (!on) {
    unwatch?.();
    unwatch = undefined;
    return;
  }
  if (unwatch !== undefined) {
    return;
  }
  let key = '';
  const keyOf = (s: MirrorState) =>
    `${s.startGatePhase}#${s.selectedSourceId}#${sourceSignature(s.sources)}`;
  key = keyOf(mirrorStore.get());
  unwatch = mirrorStore.subscribe(() => {
    const next = keyOf(mirrorStore.get());
    if (next !== key) {
      key = next;
      if (mirrorStore.get().startGatePhase === 'source_invalid') {
        queueMicrotask(validateSource);
      }
    }
  });
}

export function enterStopping(): void {
  stopTimer();
  setPhase('stopping');
}

export function openGate(): void {
  stopTimer();
  patchMirror({ cooldownDeadline: 0 });
  setPhase('idle');
}

export function startCooldown(ms = kCooldownMs): void {
  stopTimer();
  const now = Date.now();
  patchMirror({ startGatePhase: 'cooldown', cooldownDeadline: now + ms, clock: now });
  watchWhileInvalid(false);
  timer = setInterval(() => {
    const clock = Date.now();
    patchMirror({ clock });
    if (clock < mirrorStore.get().cooldownDeadline) {
      return;
    }
    stopTimer();
    generation += 1;
    const mine = generation;
    void refreshSources()
      .catch(() => undefined)
      .then(() => {
        if (mine === generation) {
          validateSource();
        }
      });
  }, kTickMs);
}

// Unmount and tests.
export function resetGate(): void {
  stopTimer();
  watchWhileInvalid(false);
  generation = 0;
}
