// The summary block of a direct session: every line, in order, from the session's counters.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_stream/cast_summary.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;

void add(app::PoisonMutex<double>& sum, Counter& count, std::vector<double> values) {
  for (double v : values) {
    auto guard = sum.lock();
    ASSERT_TRUE(guard.has_value());
    **guard += v;
    count += 1;
  }
}

// A session without a single health report prints zeros and an unknown decoder.
TEST(CastSummary, EmptySession) {
  DirectSessionStatsPtr stats = new_session_stats("unknown", false);
  EXPECT_EQ(
      cast_summary_lines(*stats, stats->started_at),
      (std::vector<std::string>{
          "=== 镜像直投简报 (Summary Report) ===",
          "会话ID (session_id): unknown",
          "投屏时长 (duration): 0.00 秒(s)",
          "[发送端统计 (sender_metrics)]",
          "平均发出帧率 (avg_sent_fps): 0.00 帧/秒(fps)",
          "平均发送带宽 (avg_sent_kbps): 0.00 千比特/秒(Kbps)",
          "发送视频总大小 (total_video_bytes): 0 字节(Bytes)",
          "发送音频总大小 (total_audio_bytes): 0 字节(Bytes)",
          "平均网络延迟 (avg_rtt_ms): 0.00 毫秒(ms) (物理网络传输耗时)",
          "发送端队列满丢弃 (sender_queue_full_drops): 0 帧 (物理网络极差导致TCP发送缓冲区满)",
          "发送端过期过大丢弃 (sender_stale_drops): 0 帧 (网络无法承载当前I帧大小)",
          "[电视端统计 (tv_metrics)]",
          "平均接收带宽 (avg_recv_kbps): 0.00 千比特/秒(Kbps)",
          "接收视频总大小 (total_video_bytes): 0 字节(Bytes)",
          "网络传输积压差额 (network_backlog_bytes): 0 字节 "
          "(发了没收到，卡在系统TCP缓冲区和路由器里)",
          "平均渲染帧率 (avg_render_fps): 0.00 帧/秒(fps)",
          "平均单帧解码出队耗时 (avg_decode_time): 0.00 毫秒(ms) "
          "(受网络饥饿和芯片憋帧影响，并非纯算力耗时)",
          "平均端到端延迟 (avg_e2e_ms): 0.00 毫秒(ms)",
          "网络层丢包率 (network_loss_percent): 0.00 %",
          "解码器入队超时丢帧 (decoder_drop_total): 0 帧 "
          "(因内部缓冲满且超过 5 秒未解出，被主动清仓的帧)",
          "音画同步强制渲染帧 (sync_drop_total): 0 帧 "
          "(曾因落后声音太多被标记为丢弃，但强制上屏的过期帧)",
          "平均音画不同步绝对差值 (avg_av_delta_abs): 0.00 毫秒(ms)",
          "电视解码器 (tv_decoder): unknown",
          "========================================",
      }));
}

TEST(CastSummary, TenSecondSession) {
  DirectSessionStatsPtr stats = new_session_stats("a1b2", true);
  DirectSessionStats& s = *stats;
  s.frames_sent = 300;
  s.bytes_sent = 1'000'000;
  s.audio_bytes_sent = 200'000;
  s.queue_full_drops = 2;
  s.stale_drops = 1;
  add(s.rtt_ms_sum, s.rtt_ms_count, {40, 50, 60});
  add(s.recv_kbps_sum, s.recv_kbps_count, {700, 800});
  add(s.render_fps_sum, s.render_fps_count, {29, 30});
  add(s.decode_time_ms_sum, s.decode_time_ms_count, {2, 2, 3, 3});
  add(s.e2e_ms_sum, s.e2e_ms_count, {120, 130});
  add(s.loss_percent_sum, s.loss_percent_count, {0, 0, 1});
  add(s.av_delta_us_abs_sum, s.av_delta_count, {10'000, 20'000});
  s.tv_video_bytes_total = 700'000;
  s.tv_decoder_drop_total = 4;
  s.tv_sync_drop_total = 5;
  **s.tv_decoder.lock() = "c2.android.avc.decoder";

  const std::vector<std::string> lines = cast_summary_lines(s, s.started_at + 10s);
  ASSERT_EQ(lines.size(), 24U);
  EXPECT_EQ(lines[1], "会话ID (session_id): a1b2");
  EXPECT_EQ(lines[2], "投屏时长 (duration): 10.00 秒(s)");
  EXPECT_EQ(lines[4], "平均发出帧率 (avg_sent_fps): 30.00 帧/秒(fps)");
  EXPECT_EQ(lines[5], "平均发送带宽 (avg_sent_kbps): 800.00 千比特/秒(Kbps)");
  EXPECT_EQ(lines[6], "发送视频总大小 (total_video_bytes): 800000 字节(Bytes)");
  EXPECT_EQ(lines[7], "发送音频总大小 (total_audio_bytes): 200000 字节(Bytes)");
  EXPECT_EQ(lines[8], "平均网络延迟 (avg_rtt_ms): 50.00 毫秒(ms) (物理网络传输耗时)");
  EXPECT_EQ(lines[9],
            "发送端队列满丢弃 (sender_queue_full_drops): 2 帧 (物理网络极差导致TCP发送缓冲区满)");
  EXPECT_EQ(lines[10], "发送端过期过大丢弃 (sender_stale_drops): 1 帧 (网络无法承载当前I帧大小)");
  EXPECT_EQ(lines[12], "平均接收带宽 (avg_recv_kbps): 750.00 千比特/秒(Kbps)");
  EXPECT_EQ(lines[13], "接收视频总大小 (total_video_bytes): 700000 字节(Bytes)");
  EXPECT_EQ(lines[14], "网络传输积压差额 (network_backlog_bytes): 100000 字节 "
                       "(发了没收到，卡在系统TCP缓冲区和路由器里)");
  EXPECT_EQ(lines[15], "平均渲染帧率 (avg_render_fps): 29.50 帧/秒(fps)");
  EXPECT_EQ(lines[16], "平均单帧解码出队耗时 (avg_decode_time): 2.50 毫秒(ms) "
                       "(受网络饥饿和芯片憋帧影响，并非纯算力耗时)");
  EXPECT_EQ(lines[17], "平均端到端延迟 (avg_e2e_ms): 125.00 毫秒(ms)");
  EXPECT_EQ(lines[18], "网络层丢包率 (network_loss_percent): 0.33 %");
  EXPECT_EQ(lines[19], "解码器入队超时丢帧 (decoder_drop_total): 4 帧 "
                       "(因内部缓冲满且超过 5 秒未解出，被主动清仓的帧)");
  EXPECT_EQ(lines[20], "音画同步强制渲染帧 (sync_drop_total): 5 帧 "
                       "(曾因落后声音太多被标记为丢弃，但强制上屏的过期帧)");
  EXPECT_EQ(lines[21], "平均音画不同步绝对差值 (avg_av_delta_abs): 15.00 毫秒(ms)");
  EXPECT_EQ(lines[22], "电视解码器 (tv_decoder): c2.android.avc.decoder");
}

// Neither subtraction goes below 0: more audio than all bytes, or a television that reports
// more video than was sent.
TEST(CastSummary, DifferencesStopAtZero) {
  struct Case {
    std::uint64_t bytes_sent, audio_bytes_sent, tv_video_bytes;
    std::string video_line, backlog_line;
  };

  const std::string video = "发送视频总大小 (total_video_bytes): ";
  const std::string backlog = "网络传输积压差额 (network_backlog_bytes): ";
  const std::string backlog_end = " 字节 (发了没收到，卡在系统TCP缓冲区和路由器里)";
  for (const Case& c : std::vector<Case>{
           {800'000, 0, 900'000, video + "800000 字节(Bytes)", backlog + "0" + backlog_end},
           {800'000, 0, 800'000, video + "800000 字节(Bytes)", backlog + "0" + backlog_end},
           {100, 300, 0, video + "0 字节(Bytes)", backlog + "0" + backlog_end},
           {1'000, 100, 899, video + "900 字节(Bytes)", backlog + "1" + backlog_end},
       }) {
    DirectSessionStatsPtr stats = new_session_stats("s", true);
    stats->bytes_sent = c.bytes_sent;
    stats->audio_bytes_sent = c.audio_bytes_sent;
    stats->tv_video_bytes_total = c.tv_video_bytes;
    const std::vector<std::string> lines = cast_summary_lines(*stats, stats->started_at + 1s);
    ASSERT_EQ(lines.size(), 24U);
    EXPECT_EQ(lines[6], c.video_line);
    EXPECT_EQ(lines[14], c.backlog_line);
  }
}

// The report goes to the log at info level, each line behind the common beginning, in order.
TEST(CastSummary, LoggedInOrder) {
  velmora::testing::CapturedLog log;
  DirectSessionStatsPtr stats = new_session_stats("s-42", false);
  log_cast_summary_report(*stats);
  const std::vector<std::string> expected = cast_summary_lines(*stats, stats->started_at);
  std::vector<std::string> logged;
  for (const std::string& record : log.records()) {
    if (record.starts_with("info|CastSummaryReport | ")) {
      logged.push_back(record.substr(std::string("info|CastSummaryReport | ").size()));
    }
  }
  ASSERT_EQ(logged.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i == 2) {
      // the duration is whatever passed since creation
      EXPECT_TRUE(logged[i].starts_with("投屏时长 (duration): ")) << logged[i];
      continue;
    }
    EXPECT_EQ(logged[i], expected[i]);
  }
}

}  // namespace
}  // namespace velmora::direct_stream
