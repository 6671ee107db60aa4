// The television's stall and ICE-restart reports. A stall asks the sender for a keyframe, but
// not while the sender says a keyframe would only make things worse (its queue drains or is
// full) nor within the cool-down of the last request; the repeat lines are throttled. An ICE
// restart is only recorded: a WebRTC session is never restarted automatically.

import { notifyNativeWebrtcReceiverIssue } from '@/features/mirror/api/notify-native-webrtc-receiver-issue';
import { requestNativeWebrtcKeyframe } from '@/features/mirror/api/request-native-webrtc-keyframe';
import { mirrorLog } from '@/features/mirror/mirror-log';

export const kKeyframeCooldownMs = 2500;
export const kDrainHoldMs = 5000;
export const kBusyQueueHoldMs = 2000;
export const kThrottledLogMs = 2000;
export const kIceRestartGateMs = 8000;

export type ReportTimes = {
  lastKeyframeRequestAt: number | null;
  suppressedUntil: number;
  lastThrottledLogAt: number | null;
  lastIceRestartAt: number | null;
};

export const freshReportTimes = (): ReportTimes => ({
  lastKeyframeRequestAt: null,
  suppressedUntil: 0,
  lastThrottledLogAt: null,
  lastIceRestartAt: null,
});

function throttledLog(times: ReportTimes, text: string): void {
  const now = Date.now();
  if (times.lastThrottledLogAt !== null && now - times.lastThrottledLogAt < kThrottledLogMs) {
    return;
  }
  times.lastThrottledLogAt = now;
  mirrorLog(text);
}

const messageOf = (message: unknown): string =>
  typeof message === 'string' && message !== '' ? message : 'unknown';

// `isActive` is asked again after each wait: a stop in between ends the handling.
export async function handleReceiverStalled(
  times: ReportTimes,
  rawMessage: unknown,
  isActive: () => boolean,
): Promise<void> {
  const message = messageOf(rawMessage);
  try {
    const answer = await notifyNativeWebrtcReceiverIssue('receiver_stalled', message);
    if (answer?.backoff_applied === true) {
      mirrorLog(
        `[Native WebRTC][接收端反馈] 大屏连续报卡顿，已阻断上探并触发一档下调: ${JSON.stringify(answer)}`,
      );
    }
  } catch (error) {
    mirrorLog(`[Error] notify_native_webrtc_receiver_issue(receiver_stalled): ${String(error)}`);
  }
  if (!isActive()) {
    return;
  }
  const now = Date.now();
  if (now < times.suppressedUntil) {
    throttledLog(
      times,
      `[WS] 大屏端再次上报视频卡顿，但发送端仍在恢复窗口内，忽略本次关键帧请求 (remaining=${times.suppressedUntil - now}ms, message=${message})`,
    );
    return;
  }
  if (
    times.lastKeyframeRequestAt !== null &&
    now - times.lastKeyframeRequestAt < kKeyframeCooldownMs
  ) {
    const remaining = kKeyframeCooldownMs - (now - times.lastKeyframeRequestAt);
    throttledLog(
      times,
      `[WS] 大屏端再次上报视频卡顿，但前端关键帧请求仍在冷却中，忽略本次请求 (remaining=${remaining}ms, message=${message})`,
    );
    return;
  }
  mirrorLog(`[WS] 大屏端检测到视频卡顿，尝试请求关键帧恢复: ${message}`);
  times.lastKeyframeRequestAt = now;
  try {
    const answer = await requestNativeWebrtcKeyframe();
    const answeredAt = Date.now();
    const draining = answer?.target === 'suppressed_recovery_waiting_for_drain';
    if (draining) {
      times.suppressedUntil = Math.max(times.suppressedUntil, answeredAt + kDrainHoldMs);
    } else if (answer?.target === 'suppressed_busy_rtp_queue') {
      times.suppressedUntil = Math.max(times.suppressedUntil, answeredAt + kBusyQueueHoldMs);
    }
    if (answer?.skipped === true) {
      mirrorLog(`[Native WebRTC] 关键帧请求已抑制: ${JSON.stringify(answer)}`);
      if (draining) {
        throttledLog(
          times,
          `[Native WebRTC] 发送端正在等待 RTP 队列排空，前端 ${Math.ceil(kDrainHoldMs / 1000)} 秒内不再重复请求关键帧`,
        );
      }
    } else {
      mirrorLog(`[Native WebRTC] 已请求关键帧: ${JSON.stringify(answer)}`);
    }
  } catch (error) {
    mirrorLog(`[Error] request_native_webrtc_keyframe: ${String(error)}`);
  }
}

export function handleIceRestart(times: ReportTimes, rawMessage: unknown): void {
  const message = messageOf(rawMessage);
  notifyNativeWebrtcReceiverIssue('ice_restart', message).catch((error: unknown) => {
    mirrorLog(`[Error] notify_native_webrtc_receiver_issue(ice_restart): ${String(error)}`);
  });
  const now = Date.now();
  if (times.lastIceRestartAt !== null && now - times.lastIceRestartAt < kIceRestartGateMs) {
    return;
  }
  times.lastIceRestartAt = now;
  mirrorLog(`[WS] 大屏端请求 ICE Restart: ${message}，当前保留故障现场，不执行自动重连`);
  mirrorLog(
    '[WebRTC Recovery] 已禁用自动恢复，保留故障现场用于排查 (reason=ice_restart_requested)',
  );
}
