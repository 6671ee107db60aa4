import { describe, expect, it } from 'vitest';

import { debugLineFor } from '@/features/mirror/native-relay/debug-lines';

const kMetrics = {
  fit_mode: 'contain',
  source_size: '2560x1080',
  source_aspect_ratio: 2.3704,
  target_size: '1920x1080',
  target_aspect_ratio: 1.7778,
  displayed_size: '1920x810',
  displayed_width_ratio: 1,
  displayed_height_ratio: 0.75,
  displayed_area_ratio: 0.75,
  padding_left: 0,
  padding_right: 0,
  padding_top: 135,
  padding_bottom: 135,
  fill_scale_x: 0.75,
  fill_scale_y: 1,
  contain_scale: 0.75,
};

describe('the sender debug lines', () => {
  it.each([
    [
      'the start config',
      'native_webrtc:start_native_webrtc:config',
      {
        source_id: 'monitor-0',
        requested_width: 1920,
        requested_height: 1080,
        effective_start_width: 1280,
        effective_start_height: 720,
        startup_resolution_tier: '720p',
        framerate: 30,
        bitrate_kbps: 8000,
        requested_bitrate_kbps: 8000,
        max_allowed_bitrate_kbps: 8000,
        fit_mode: 'contain',
        mode: 'movie',
        content_hint: null,
      },
      '[Native WebRTC][启动参数] 源=monitor-0 请求=1920x1080 起始=1280x720 起始档位=720p fps=30 码率=8000/8000/8000kbps fit=contain mode=movie hint=-',
    ],
    [
      'the live layout',
      'native_webrtc:update_native_webrtc_fit_mode',
      { layout: { metrics: kMetrics } },
      '[Native WebRTC][缩放计算] mode=contain 源=2560x1080(2.3704) 目标=1920x1080(1.7778) 显示=1920x810 宽比=1 高比=0.75 面积比=0.75 留边=左0/右0/上135/下135 fill缩放=0.75x1 contain缩放=0.75',
    ],
    [
      'a re-armed recovery with the queue inside its record',
      'native_webrtc:congestion_recovery:rearmed',
      {
        source: 'sender_flow_stall',
        queue: { time_ns: 1_499_999, buffers: 3 },
        recovery: { recent_overrun_count: 2 },
      },
      '[Native WebRTC][恢复态] 再次进入等待排空 source=sender_flow_stall queue=1ms/3buffers overruns=2',
    ],
    [
      'an exit with nothing but its reason',
      'native_webrtc:congestion_recovery:exited',
      { reason: 'stable_after_recovery' },
      '[Native WebRTC][恢复态] 已退出恢复态 reason=stable_after_recovery queue=-ms/-buffers hold=-ms',
    ],
    [
      'a receiver issue with a backoff',
      'native_webrtc:bitrate_adaptation:receiver_issue',
      {
        issue_type: 'receiver_stalled',
        recent_issue_count: 2,
        issue_gate_ms: 2500,
        trigger_window_ms: 8000,
        trigger_count: 2,
        backoff_applied: true,
        backoff: { new_bitrate_kbps: 5200 },
      },
      '[Native WebRTC][接收端反馈] issue=receiver_stalled count=2 gate=2500ms window=8000ms trigger=2，已触发回退到 5200kbps',
    ],
    [
      'a receiver issue without one',
      'native_webrtc:bitrate_adaptation:receiver_issue',
      { issue_type: 'ice_restart', backoff_applied: false },
      '[Native WebRTC][接收端反馈] issue=ice_restart count=- gate=-ms window=-ms trigger=-，本次未触发回退',
    ],
    [
      'a resolution upshift',
      'native_webrtc:resolution_adaptation:upshift',
      { target_width: 1920, target_height: 1080, reason: 'stable_probe' },
      '[Native WebRTC][分辨率学习] 上调到 1920x1080 reason=stable_probe',
    ],
    [
      'the floor',
      'native_webrtc:bitrate_adaptation:at_floor',
      { floor_kbps: 1200, current_bitrate_kbps: 1200, reason: 'receiver_reported_stall' },
      '[Native WebRTC][码率学习] 已在最低码率 floor=1200kbps current=1200kbps reason=receiver_reported_stall',
    ],
  ])('%s', (_name, location, data, line) => {
    expect(debugLineFor(location, data)).toBe(line);
  });

  it('rounds the minute telemetry rates and shows the recovery state', () => {
    const line = debugLineFor('native_webrtc:bitrate_adaptation:minute_telemetry', {
      current_bitrate_kbps: 6000,
      actual_preencode_fps: 29.6,
      preencode_fps: 30,
      queue_time_ns: 20_400_000,
      queue_buffers: 4,
      recovery: { active: false },
      stats: { round_trip_time_ms: 12.7 },
      stats_delta: { nack_count_delta: 3 },
    });
    expect(line).toMatch(/^\[Native WebRTC\]\[分钟遥测\] bitrate=6000kbps max=-kbps /);
    expect(line).toContain(' fps=30/30 queue=20ms/4buffers recovery=idle ');
    expect(line).toContain(' rtt=13ms nack=+3 pli=+- lost=+-');
  });

  it.each([
    ['an unknown location', 'native_webrtc:resolution_adaptation:window_locked', {}],
    ['no location', undefined, {}],
    ['a layout event without metrics', 'native_webrtc:start_native_webrtc:layout', { layout: {} }],
  ])('gives no line for %s', (_name, location, data) => {
    expect(debugLineFor(location, data)).toBeNull();
  });
});
