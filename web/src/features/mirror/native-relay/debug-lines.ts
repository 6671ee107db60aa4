// The sender's "native-webrtc-debug" events turned into readable log lines, one per known
// location; other locations give none. A value missing from the event prints as "-".

type Data = Record<string, unknown>;

function at(data: unknown, ...path: string[]): unknown {
  let value: unknown = data;
  for (const key of path) {
    if (value === null || typeof value !== 'object') {
      return undefined;
    }
    value = (value as Data)[key];
  }
  return value;
}

function text(value: unknown): string {
  if (value === undefined || value === null || value === '') {
    return '-';
  }
  if (typeof value === 'object') {
    return JSON.stringify(value);
  }
  return String(value);
}

function rounded(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(Math.round(value)) : '-';
}

// Milliseconds: `queue_time_ns`, else the `time_ns` of its `queue`.
function queueMs(data: Data): string {
  const ns = at(data, 'queue_time_ns') ?? at(data, 'queue', 'time_ns');
  return typeof ns === 'number' && Number.isFinite(ns) ? String(Math.round(ns / 1e6)) : '-';
}

function queueBuffers(data: Data): string {
  return text(at(data, 'queue_buffers') ?? at(data, 'queue', 'buffers'));
}

const queue = (data: Data) => `${queueMs(data)}ms/${queueBuffers(data)}buffers`;

function entryLine(head: string, data: Data): string {
  return `${head} source=${text(data.source)} queue=${queue(data)} overruns=${text(at(data, 'recovery', 'recent_overrun_count'))}`;
}

function bitrateStep(head: string, data: Data): string {
  return (
    `${head}${text(data.current_bitrate_kbps)}/${text(data.current_max_bitrate_kbps)}kbps → ` +
    `${text(data.new_bitrate_kbps)}/${text(data.new_max_bitrate_kbps)}kbps reason=${text(data.reason)}`
  );
}

function layoutLine(data: Data): string | null {
  const metrics = at(data, 'layout', 'metrics') ?? at(data, 'metrics');
  if (metrics === undefined || metrics === null || typeof metrics !== 'object') {
    return null;
  }
  const m = (key: string) => text(at(metrics, key));
  return (
    `[Native WebRTC][缩放计算] mode=${m('fit_mode')} 源=${m('source_size')}(${m('source_aspect_ratio')}) ` +
    `目标=${m('target_size')}(${m('target_aspect_ratio')}) 显示=${m('displayed_size')} ` +
    `宽比=${m('displayed_width_ratio')} 高比=${m('displayed_height_ratio')} 面积比=${m('displayed_area_ratio')} ` +
    `留边=左${m('padding_left')}/右${m('padding_right')}/上${m('padding_top')}/下${m('padding_bottom')} ` +
    `fill缩放=${m('fill_scale_x')}x${m('fill_scale_y')} contain缩放=${m('contain_scale')}`
  );
}

// The sender window's rates and averages, as the overrun and status lines show them.
function windowPart(window: unknown): string {
  const w = (key: string) => rounded(at(window, key));
  return (
    `preenc_fps=${w('preenc_fps')} encoded_kbps=${w('encoded_kbps')} rtp_kbps=${w('rtp_kbps')} ` +
    `avg_frame=${w('avg_preenc_bytes_per_frame')}B avg_rtp=${w('avg_rtp_bytes_per_buffer')}B`
  );
}

const formatters: Record<string, (data: Data) => string | null> = {
  'native_webrtc:start_native_webrtc:config': (d) =>
    `[Native WebRTC][启动参数] 源=${text(d.source_id)} 请求=${text(d.requested_width)}x${text(d.requested_height)} ` +
    `起始=${text(d.effective_start_width)}x${text(d.effective_start_height)} 起始档位=${text(d.startup_resolution_tier)} ` +
    `fps=${text(d.framerate)} 码率=${text(d.bitrate_kbps)}/${text(d.requested_bitrate_kbps)}/${text(d.max_allowed_bitrate_kbps)}kbps ` +
    `fit=${text(d.fit_mode)} mode=${text(d.mode)} hint=${text(d.content_hint)}`,
  'native_webrtc:start_native_webrtc:layout': layoutLine,
  'native_webrtc:update_native_webrtc_fit_mode': layoutLine,
  'native_webrtc:congestion_recovery:entered': (d) =>
    entryLine('[Native WebRTC][恢复态] 进入恢复态', d),
  'native_webrtc:congestion_recovery:rearmed': (d) =>
    entryLine('[Native WebRTC][恢复态] 再次进入等待排空', d),
  'native_webrtc:congestion_recovery:overrun_ignored': (d) =>
    `[Native WebRTC][恢复态] resync 后 ${text(at(d, 'recovery', 'last_resync_keyframe_ms_ago'))}ms 的 overrun 已忽略 grace=${text(at(d, 'recovery', 'resync_grace_ms'))}ms`,
  'native_webrtc:congestion_recovery:overrun_signal': (d) =>
    `[Native WebRTC][Overrun采样] queue=${queue(d)}/${text(d.queue_bytes)}bytes ` +
    `bitrate=${text(d.current_bitrate_kbps)}/${text(d.current_max_bitrate_kbps)}kbps ` +
    `window=${text(at(d, 'sender_counters', 'window', 'interval_ms'))}ms ` +
    `preenc=+${text(at(d, 'sender_counters', 'delta_since_last_probe', 'preenc_frames'))} ` +
    `rtp=+${text(at(d, 'sender_counters', 'delta_since_last_probe', 'rtp_buffers'))} ` +
    `${windowPart(at(d, 'sender_counters', 'window'))} overruns=${text(at(d, 'recovery', 'recent_overrun_count'))}`,
  'native_webrtc:congestion_recovery:resync': (d) =>
    `[Native WebRTC][恢复态] 队列已排空，发送 1 次恢复关键帧 entered=${text(d.entered_ms_ago)}ms ` +
    `overruns=${text(d.recent_overrun_count)} queue=${queue(d)}`,
  'native_webrtc:congestion_recovery:status': (d) => {
    const r = (key: string) => text(at(d, 'recovery', key));
    return (
      `[Native WebRTC][恢复态] 持续 ${r('entered_ms_ago')}ms reason=${text(d.reason)} queue=${queue(d)} ` +
      `stable=${r('drain_stable_ticks')}/${r('drain_stable_required')} hold_remaining=${r('hold_remaining_ms')}ms ` +
      `last_overrun=${r('last_overrun_ms_ago')}ms last_resync=${r('last_resync_keyframe_ms_ago')}ms ` +
      `bitrate=${text(at(d, 'runtime', 'bitrate_kbps'))}kbps preenc=+${text(at(d, 'sender', 'preenc_frames_delta'))} ` +
      `rtp=+${text(at(d, 'sender', 'rtp_buffers_delta'))} ${windowPart(at(d, 'sender', 'window'))}`
    );
  },
  'native_webrtc:congestion_recovery:exited': (d) =>
    `[Native WebRTC][恢复态] 已退出恢复态 reason=${text(d.reason)} queue=${queue(d)} hold=${text(d.hold_ms)}ms`,
  'native_webrtc:bitrate_adaptation:downshift': (d) =>
    bitrateStep('[Native WebRTC][码率学习] 分级下调 ', d),
  'native_webrtc:bitrate_adaptation:at_floor': (d) =>
    `[Native WebRTC][码率学习] 已在最低码率 floor=${text(d.floor_kbps)}kbps current=${text(d.current_bitrate_kbps)}kbps reason=${text(d.reason)}`,
  'native_webrtc:bitrate_adaptation:probe_up': (d) =>
    bitrateStep('[Native WebRTC][码率学习] 稳定窗口后上探 ', d),
  'native_webrtc:bitrate_adaptation:receiver_issue': (d) =>
    `[Native WebRTC][接收端反馈] issue=${text(d.issue_type)} count=${text(d.recent_issue_count)} ` +
    `gate=${text(d.issue_gate_ms)}ms window=${text(d.trigger_window_ms)}ms trigger=${text(d.trigger_count)}` +
    (d.backoff_applied === true
      ? `，已触发回退到 ${text(at(d, 'backoff', 'new_bitrate_kbps'))}kbps`
      : '，本次未触发回退'),
  'native_webrtc:resolution_adaptation:downshift': (d) =>
    `[Native WebRTC][分辨率学习] 下调到 ${text(d.target_width)}x${text(d.target_height)} reason=${text(d.reason)}`,
  'native_webrtc:resolution_adaptation:upshift': (d) =>
    `[Native WebRTC][分辨率学习] 上调到 ${text(d.target_width)}x${text(d.target_height)} reason=${text(d.reason)}`,
  'native_webrtc:bitrate_adaptation:minute_telemetry': (d) => {
    const active = at(d, 'recovery', 'active');
    const delta = (key: string) => text(at(d, 'stats_delta', key));
    return (
      `[Native WebRTC][分钟遥测] bitrate=${text(d.current_bitrate_kbps)}kbps max=${text(d.current_max_bitrate_kbps)}kbps ` +
      `ceiling=${text(d.learned_ceiling_kbps)}kbps requested=${text(d.requested_bitrate_kbps)}kbps start=${text(d.startup_bitrate_kbps)}kbps ` +
      `res=${text(d.current_width)}x${text(d.current_height)} requested_res=${text(d.requested_width)}x${text(d.requested_height)} ` +
      `start_res=${text(d.startup_width)}x${text(d.startup_height)} fps=${rounded(d.actual_preencode_fps)}/${text(d.preencode_fps)} ` +
      `queue=${queue(d)} recovery=${active === true ? 'active' : 'idle'} stable=${text(d.stable_for_ms)}ms ` +
      `rtt=${rounded(at(d, 'stats', 'round_trip_time_ms'))}ms nack=+${delta('nack_count_delta')} ` +
      `pli=+${delta('pli_count_delta')} lost=+${delta('packets_lost_delta')}`
    );
  },
};

// The line for one event, or null for a location without one.
export function debugLineFor(location: string | undefined, data: unknown): string | null {
  const format = location === undefined ? undefined : formatters[location];
  if (format === undefined) {
    return null;
  }
  const record = data !== null && typeof data === 'object' ? (data as Data) : {};
  return format(record);
}
