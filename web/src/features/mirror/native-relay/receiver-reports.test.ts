import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import {
  freshReportTimes,
  handleIceRestart,
  handleReceiverStalled,
  type ReportTimes,
} from '@/features/mirror/native-relay/receiver-reports';
import { resetDebugLogStoreForTests } from '@/lib/debug-log-store';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;
let times: ReportTimes;
let keyframeAnswers: Record<string, unknown>[];

const logged = () => bridge.callsOf('log_message').map((args) => String(args.msg));
const keyframeRequests = () => bridge.callsOf('request_native_webrtc_keyframe').length;
const always = () => true;

// A stall report at `at` ms after the test's start, handled to its end.
async function stallAt(at: number, message: unknown = 'decoder starved'): Promise<void> {
  await vi.advanceTimersByTimeAsync(at - (Date.now() - kStart));
  await handleReceiverStalled(times, message, always);
}

const kStart = Date.UTC(2026, 11, 16, 8, 0, 0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(kStart);
  resetMirrorLogForTests();
  resetDebugLogStoreForTests();
  times = freshReportTimes();
  keyframeAnswers = [];
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('notify_native_webrtc_receiver_issue', { backoff_applied: false })
    .handle(
      'request_native_webrtc_keyframe',
      () => keyframeAnswers.shift() ?? { target: 'pipeline_send_event', skipped: false },
    );
});

afterEach(() => {
  vi.useRealTimers();
});

describe('stall reports', () => {
  // Each row: the stall times (ms) and the keyframe requests made after each.
  it.each([
    ['two within the cool-down ask once', [0, 2400], [1, 1]],
    ['the cool-down ends at 2500 ms', [0, 2499, 2500], [1, 1, 2]],
    ['three spread out ask three times', [0, 3000, 6000], [1, 2, 3]],
  ])('%s', async (_name, at, requests) => {
    const seen: number[] = [];
    for (const ms of at) {
      await stallAt(ms);
      seen.push(keyframeRequests());
    }
    expect(seen).toEqual(requests);
    // Every report reaches the sender's adaptation, requested or not.
    expect(bridge.callsOf('notify_native_webrtc_receiver_issue')).toHaveLength(at.length);
  });

  // The hold runs from the answer: a slow answer shows the busy queue's hold past the cool-down.
  it.each([
    [
      'waiting for the queue to drain holds 5000 ms',
      'suppressed_recovery_waiting_for_drain',
      0,
      5000,
    ],
    ['a busy RTP queue holds 2000 ms', 'suppressed_busy_rtp_queue', 1000, 3000],
  ])('%s', async (_name, target, delay, until) => {
    bridge.handle(
      'request_native_webrtc_keyframe',
      () => new Promise((resolve) => setTimeout(() => resolve({ target, skipped: true }), delay)),
    );
    const first = handleReceiverStalled(times, 'a', always);
    await vi.advanceTimersByTimeAsync(delay);
    await first;
    bridge.answer('request_native_webrtc_keyframe', {
      target: 'pipeline_send_event',
      skipped: false,
    });
    await stallAt(until - 1);
    expect(keyframeRequests()).toBe(1);
    expect(logged()).toContain(
      `[WS] 大屏端再次上报视频卡顿，但发送端仍在恢复窗口内，忽略本次关键帧请求 (remaining=1ms, message=decoder starved)`,
    );
    await stallAt(until);
    expect(keyframeRequests()).toBe(2);
    expect(logged()).toContain(
      `[Native WebRTC] 关键帧请求已抑制: {"target":"${target}","skipped":true}`,
    );
  });

  it('logs the drain hold once and throttles repeated lines to one per 2000 ms', async () => {
    keyframeAnswers.push({ target: 'suppressed_recovery_waiting_for_drain', skipped: true });
    await stallAt(0, '');
    for (const ms of [500, 1000, 1999, 2100]) {
      await stallAt(ms, `m${ms}`);
    }
    const lines = logged();
    expect(lines).toContain('[WS] 大屏端检测到视频卡顿，尝试请求关键帧恢复: unknown');
    expect(lines).toContain(
      '[Native WebRTC] 发送端正在等待 RTP 队列排空，前端 5 秒内不再重复请求关键帧',
    );
    const held = lines.filter((line) => line.includes('发送端仍在恢复窗口内'));
    // The drain line at 0 took the throttle; the next line may come at 2000 ms and later.
    expect(held).toEqual([
      '[WS] 大屏端再次上报视频卡顿，但发送端仍在恢复窗口内，忽略本次关键帧请求 (remaining=2900ms, message=m2100)',
    ]);
  });

  it('logs a backoff the sender applied, and failures of either command', async () => {
    bridge.answer('notify_native_webrtc_receiver_issue', {
      backoff_applied: true,
      recent_issue_count: 2,
    });
    await stallAt(0);
    bridge.fail('notify_native_webrtc_receiver_issue', 'Native WebRTC is not running');
    bridge.fail('request_native_webrtc_keyframe', 'Native WebRTC pipeline not found');
    await stallAt(3000);
    expect(logged()).toEqual(
      expect.arrayContaining([
        '[Native WebRTC][接收端反馈] 大屏连续报卡顿，已阻断上探并触发一档下调: {"backoff_applied":true,"recent_issue_count":2}',
        '[Native WebRTC] 已请求关键帧: {"target":"pipeline_send_event","skipped":false}',
        '[Error] notify_native_webrtc_receiver_issue(receiver_stalled): Native WebRTC is not running',
        '[Error] request_native_webrtc_keyframe: Native WebRTC pipeline not found',
      ]),
    );
  });

  it('ends without a request when the attempt ended during the report', async () => {
    await handleReceiverStalled(times, 'x', () => false);
    expect(keyframeRequests()).toBe(0);
  });
});

describe('ICE-restart reports', () => {
  it('are all reported, and handled at most once per 8000 ms without any reconnection', async () => {
    for (const ms of [0, 4000, 7999, 8000, 9000]) {
      await vi.advanceTimersByTimeAsync(ms - (Date.now() - kStart));
      handleIceRestart(times, ms === 8000 ? '' : `r${ms}`);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('notify_native_webrtc_receiver_issue')).toHaveLength(5);
    const handled = logged().filter((line) => line.startsWith('[WS] 大屏端请求 ICE Restart'));
    expect(handled).toEqual([
      '[WS] 大屏端请求 ICE Restart: r0，当前保留故障现场，不执行自动重连',
      '[WS] 大屏端请求 ICE Restart: unknown，当前保留故障现场，不执行自动重连',
    ]);
    expect(logged()).toContain(
      '[WebRTC Recovery] 已禁用自动恢复，保留故障现场用于排查 (reason=ice_restart_requested)',
    );
    expect(bridge.callsOf('start_native_webrtc')).toHaveLength(0);
    expect(bridge.callsOf('request_native_webrtc_keyframe')).toHaveLength(0);
  });

  it('log a failed report', async () => {
    bridge.fail('notify_native_webrtc_receiver_issue', 'gone');
    handleIceRestart(times, 'x');
    await vi.advanceTimersByTimeAsync(0);
    expect(logged()).toContain('[Error] notify_native_webrtc_receiver_issue(ice_restart): gone');
  });
});
