// The loops and the control reader may still be counting: each sum is read under its own lock
// and nothing is stopped for the summary.
#include "direct_stream/cast_summary.h"

#include <cstdint>

#include <fmt/format.h>

#include "direct_stream/log.h"

namespace velmora::direct_stream {

namespace {

// A sum whose lock is poisoned reads as 0.
double read_sum(app::PoisonMutex<double>& sum) {
  auto guard = sum.lock();
  return guard ? **guard : 0.0;
}

double average(double sum, double count) {
  return count > 0.0 ? sum / count : 0.0;
}

double average(app::PoisonMutex<double>& sum, const Counter& count) {
  return average(read_sum(sum), static_cast<double>(count.load()));
}

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

std::vector<std::string> cast_summary_lines(DirectSessionStats& stats,
                                            std::chrono::steady_clock::time_point now) {
  const double d = std::chrono::duration<double>(now - stats.started_at).count();
  const double seconds = d > 0.0 ? d : 0.0;
  const std::uint64_t bytes_sent = stats.bytes_sent.load();
  const std::uint64_t audio_bytes = stats.audio_bytes_sent.load();
  const std::uint64_t video_bytes = minus_or_zero(bytes_sent, audio_bytes);
  const std::uint64_t tv_video_bytes = stats.tv_video_bytes_total.load();
  std::string decoder;
  {
    auto guard = stats.tv_decoder.lock();
    decoder = guard ? **guard : std::string("unknown");
  }
  const double av_delta_ms = average(stats.av_delta_us_abs_sum, stats.av_delta_count) / 1000.0;

  return {
      "=== 镜像直投简报 (Summary Report) ===",
      fmt::format("会话ID (session_id): {}", stats.session_id),
      fmt::format("投屏时长 (duration): {:.2f} 秒(s)", seconds),
      "[发送端统计 (sender_metrics)]",
      fmt::format("平均发出帧率 (avg_sent_fps): {:.2f} 帧/秒(fps)",
                  average(static_cast<double>(stats.frames_sent.load()), seconds)),
      fmt::format("平均发送带宽 (avg_sent_kbps): {:.2f} 千比特/秒(Kbps)",
                  average(static_cast<double>(bytes_sent) * 8.0 / 1000.0, seconds)),
      fmt::format("发送视频总大小 (total_video_bytes): {} 字节(Bytes)", video_bytes),
      fmt::format("发送音频总大小 (total_audio_bytes): {} 字节(Bytes)", audio_bytes),
      fmt::format("平均网络延迟 (avg_rtt_ms): {:.2f} 毫秒(ms) (物理网络传输耗时)",
                  average(stats.rtt_ms_sum, stats.rtt_ms_count)),
      fmt::format("发送端队列满丢弃 (sender_queue_full_drops): {} 帧 "
                  "(物理网络极差导致TCP发送缓冲区满)",
                  stats.queue_full_drops.load()),
      fmt::format("发送端过期过大丢弃 (sender_stale_drops): {} 帧 (网络无法承载当前I帧大小)",
                  stats.stale_drops.load()),
      "[电视端统计 (tv_metrics)]",
      fmt::format("平均接收带宽 (avg_recv_kbps): {:.2f} 千比特/秒(Kbps)",
                  average(stats.recv_kbps_sum, stats.recv_kbps_count)),
      fmt::format("接收视频总大小 (total_video_bytes): {} 字节(Bytes)", tv_video_bytes),
      fmt::format("网络传输积压差额 (network_backlog_bytes): {} 字节 "
                  "(发了没收到，卡在系统TCP缓冲区和路由器里)",
                  minus_or_zero(video_bytes, tv_video_bytes)),
      fmt::format("平均渲染帧率 (avg_render_fps): {:.2f} 帧/秒(fps)",
                  average(stats.render_fps_sum, stats.render_fps_count)),
      fmt::format("平均单帧解码出队耗时 (avg_decode_time): {:.2f} 毫秒(ms) "
                  "(受网络饥饿和芯片憋帧影响，并非纯算力耗时)",
                  average(stats.decode_time_ms_sum, stats.decode_time_ms_count)),
      fmt::format("平均端到端延迟 (avg_e2e_ms): {:.2f} 毫秒(ms)",
                  average(stats.e2e_ms_sum, stats.e2e_ms_count)),
      fmt::format("网络层丢包率 (network_loss_percent): {:.2f} %",
                  average(stats.loss_percent_sum, stats.loss_percent_count)),
      fmt::format("解码器入队超时丢帧 (decoder_drop_total): {} 帧 "
                  "(因内部缓冲满且超过 5 秒未解出，被主动清仓的帧)",
                  stats.tv_decoder_drop_total.load()),
      fmt::format("音画同步强制渲染帧 (sync_drop_total): {} 帧 "
                  "(曾因落后声音太多被标记为丢弃，但强制上屏的过期帧)",
                  stats.tv_sync_drop_total.load()),
      fmt::format("平均音画不同步绝对差值 (avg_av_delta_abs): {:.2f} 毫秒(ms)", av_delta_ms),
      fmt::format("电视解码器 (tv_decoder): {}", decoder),
      std::string(40, '='),
  };
}

void log_cast_summary_report(DirectSessionStats& stats) {
  for (const std::string& line : cast_summary_lines(stats, std::chrono::steady_clock::now())) {
    stream_log()->info("CastSummaryReport | {}", line);
  }
}

}  // namespace velmora::direct_stream
