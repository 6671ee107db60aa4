// The television's control lines: what each line does to the rate record and the statistics,
// and the VIDEO_CONFIG answers queued for the television.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "direct_stream/abr_controller.h"
#include "direct_stream/control_lines.h"
#include "direct_stream/session_records.h"
#include "direct_stream/tv_control.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

using Snapshot = std::map<std::string, double>;

double sum_of(app::PoisonMutex<double>& sum) {
  return **sum.lock();
}

// Every sum, count and total of the television's reports; zero entries are left out.
Snapshot snapshot(DirectSessionStats& stats) {
  const Snapshot all{
      {"rtt_sum", sum_of(stats.rtt_ms_sum)},
      {"rtt_count", static_cast<double>(stats.rtt_ms_count)},
      {"e2e_sum", sum_of(stats.e2e_ms_sum)},
      {"e2e_count", static_cast<double>(stats.e2e_ms_count)},
      {"recv_sum", sum_of(stats.recv_kbps_sum)},
      {"recv_count", static_cast<double>(stats.recv_kbps_count)},
      {"render_sum", sum_of(stats.render_fps_sum)},
      {"render_count", static_cast<double>(stats.render_fps_count)},
      {"av_sum", sum_of(stats.av_delta_us_abs_sum)},
      {"av_count", static_cast<double>(stats.av_delta_count)},
      {"loss_sum", sum_of(stats.loss_percent_sum)},
      {"loss_count", static_cast<double>(stats.loss_percent_count)},
      {"decode_sum", sum_of(stats.decode_time_ms_sum)},
      {"decode_count", static_cast<double>(stats.decode_time_ms_count)},
      {"drop_total", static_cast<double>(stats.tv_decoder_drop_total)},
      {"sync_total", static_cast<double>(stats.tv_sync_drop_total)},
      {"bytes_total", static_cast<double>(stats.tv_video_bytes_total)},
  };
  Snapshot out;
  for (const auto& [key, value] : all) {
    if (value != 0) {
      out[key] = value;
    }
  }
  return out;
}

TEST(TvControlTest, HealthLinesFillTheReportAndTheStatistics) {
  struct Row {
    std::string line;
    std::uint32_t fps;
    std::optional<std::uint32_t> rtt_ms;
    std::optional<float> loss;
    bool overloaded;
    Snapshot stats;
    std::string decoder = "unknown";
    double render_fps = 0;
    double recv_video_fps = 0;
  };

  const Row rows[] = {
      {"fps=20|overloaded=1", 20, {}, {}, true, {}},
      {"HEALTH_REPORT|", 0, {}, {}, false, {}},
      {"HEALTH_REPORT|overloaded=TRUE", 0, {}, {}, false, {}},
      {"HEALTH_REPORT|overloaded=true", 0, {}, {}, true, {}},
      {"HEALTH_REPORT|rttMs=-5", 0, 0U, {}, false, {{"rtt_sum", -5}, {"rtt_count", 1}}},
      {"HEALTH_REPORT|rttMs=12.9", 0, 12U, {}, false, {{"rtt_sum", 12.9}, {"rtt_count", 1}}},
      {"HEALTH_REPORT|rttMs=5e10",
       0,
       4294967295U,
       {},
       false,
       {{"rtt_sum", 5e10}, {"rtt_count", 1}}},
      {"HEALTH_REPORT|fps=+25", 25, {}, {}, false, {}},
      {"HEALTH_REPORT|fps=-1", 0, {}, {}, false, {}},
      {"HEALTH_REPORT|fps=", 0, {}, {}, false, {}},
      {"HEALTH_REPORT|fps=25.0", 0, {}, {}, false, {}},
      {"HEALTH_REPORT|fps=4294967296", 0, {}, {}, false, {}},
      {"HEALTH_REPORT|a=b=c|fps=30", 30, {}, {}, false, {}},
      {"HEALTH_REPORT|fps|=|fps=7", 7, {}, {}, false, {}},
      // Nothing that is not finite reaches a sum or the round trip.
      {"HEALTH_REPORT|rttMs=nan|lossPercent=inf|renderFps=-inf|e2eMs=NaN|recvKbps=infinity|"
       "lossPercent=1e39|decodeTimeMs=1e400",
       0,
       {},
       {},
       false,
       {}},
      // A key given twice: the later valid value wins, both valid values are summed.
      {"HEALTH_REPORT|lossPercent=2.5|lossPercent=x|lossPercent=1",
       0,
       {},
       1.0F,
       false,
       {{"loss_sum", 3.5}, {"loss_count", 2}}},
      {"HEALTH_REPORT|avDeltaUs=-20000|avDeltaUs=-1e19|avDeltaUs=+500",
       0,
       {},
       {},
       false,
       {{"av_sum", 20500}, {"av_count", 2}}},
      {"HEALTH_REPORT|videoCodec=c2.android.avc|videoBytesTotal=123|videoDropTotal=+4|"
       "videoSyncDropTotal=-1|targetFps=x|decodeInFps=3",
       0,
       {},
       {},
       false,
       {{"bytes_total", 123}, {"drop_total", 4}},
       "c2.android.avc"},
      {"HEALTH_REPORT|recvKbps=+1.5e3|decodeTimeMs=.5|e2eMs=40|renderFps=29.5|recvVideoFps=30|"
       "unknown=1",
       0,
       {},
       {},
       false,
       {{"recv_sum", 1500},
        {"recv_count", 1},
        {"decode_sum", 0.5},
        {"decode_count", 1},
        {"e2e_sum", 40},
        {"e2e_count", 1},
        {"render_sum", 29.5},
        {"render_count", 1}},
       "unknown",
       29.5,
       30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto stats = new_session_stats("s", false);
    const TvHealthReport report = parse_health_report(row.line, *stats);
    EXPECT_EQ(report.fps, row.fps);
    EXPECT_EQ(report.rtt_ms, row.rtt_ms);
    EXPECT_EQ(report.loss_percent, row.loss);
    EXPECT_EQ(report.overloaded, row.overloaded);
    EXPECT_EQ(report.render_fps, row.render_fps);
    EXPECT_EQ(report.recv_video_fps, row.recv_video_fps);
    EXPECT_EQ(snapshot(*stats), row.stats);
    EXPECT_EQ(**stats->tv_decoder.lock(), row.decoder);
  }
}

class TvLinesTest : public ::testing::Test {
protected:
  TvLinesTest() {
    auto [sender, receiver] = make_queue<std::string>(io_);
    lines_ = std::make_shared<ControlLineSender>(std::move(sender));
    queued_ = std::move(receiver);
  }

  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto line = queued_.try_receive()) {
      out.push_back(*line);
    }
    return out;
  }

  static std::string video_config(std::uint32_t fps, std::uint32_t cap, std::uint32_t kbps) {
    return "VIDEO_CONFIG|width=1920|height=1080|fps=" + std::to_string(fps) +
           "|targetFps=" + std::to_string(cap) + "|bitrateKbps=" + std::to_string(kbps) +
           "|maxBitrateKbps=" + std::to_string(kbps) + "|playMode=low_latency";
  }

  boost::asio::io_context io_;
  std::shared_ptr<ControlLineSender> lines_;
  ControlLineReceiver queued_;
  AbrSharedState rate_ = new_abr_shared_state(1920, 1080, 30, 8000);
  DirectSessionStatsPtr stats_ = new_session_stats("s", true);
};

TEST_F(TvLinesTest, OnlyHealthLinesFeedTheStatisticsAndKeyframeRequestsNeedTheBar) {
  struct Row {
    std::string line;
    bool health;
    bool keyframe;
  };

  const Row rows[] = {
      {"PING|overloaded=1|recvKbps=5", false, false},
      {"HELLO|role=tv|overloaded=1|recvKbps=5", false, false},
      {"ADAPTIVE_LOG|overloaded=1|recvKbps=5", false, false},
      {"fps=20|overloaded=1|recvKbps=5", true, false},
      {"HEALTH_REPORT|recvKbps=5", true, false},
      {"HEALTH|recvKbps=5", false, false},
      {"ABR_ACTION|type=none|recvKbps=5|overloaded=1", true, false},
      {"REQUEST_KEYFRAME|", false, true},
      {"REQUEST_KEYFRAME|reason=decoder_reset", false, true},
      {"REQUEST_KEYFRAME", false, false},
      {"", false, false},
  };
  velmora::testing::CapturedLog log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto stats = new_session_stats("s", false);
    rate_.keyframe_requested->store(false);
    handle_tv_control_message(row.line, rate_, *stats, *lines_);
    EXPECT_EQ(stats->recv_kbps_count.load(), row.health ? 1U : 0U);
    EXPECT_EQ(rate_.keyframe_requested->load(), row.keyframe);
    EXPECT_TRUE(drain().empty());
  }
  EXPECT_EQ(
      log.records(),
      (std::vector<std::string>{
          "warning|pontiro-tcp | TV requested keyframe: REQUEST_KEYFRAME|",
          "warning|pontiro-tcp | TV requested keyframe: REQUEST_KEYFRAME|reason=decoder_reset"}));
}

TEST_F(TvLinesTest, AbrActionsChangeTheRecordAndAlwaysAnswerVideoConfig) {
  struct Row {
    std::string line;
    std::uint32_t kbps;
    std::uint32_t cap;
    std::uint32_t tier;
  };

  const Row rows[] = {
      {"ABR_ACTION|type=set_bitrate|bps=2500000|reason=tv", 2500, 30, 3},
      {"ABR_ACTION|type=set_fps_cap|fps=abc", 8000, 30, 3},
      {"ABR_ACTION|type=boost|bps=1000", 8000, 30, 3},
      {"ABR_ACTION|bps=3000000", 8000, 30, 3},
      {"ABR_ACTION|type=set_bitrate|bps=999", 0, 30, 3},
      {"ABR_ACTION|type=set_bitrate|bps=0", 0, 30, 3},
      {"ABR_ACTION|type=set_bitrate|bps=18446744073709551615", 4294967295U, 30, 3},
      {"ABR_ACTION|type=set_bitrate|bps=3000000|bps=x", 8000, 30, 3},
      {"ABR_ACTION|type=set_bitrate|bps=-1", 8000, 30, 3},
      {"ABR_ACTION|type=set_fps_cap|fps=20", 8000, 20, 3},
      {"ABR_ACTION|type=set_fps_cap|fps=0", 8000, 0, 3},
      {"ABR_ACTION|type=set_tier|tier=1", 8000, 30, 1},
      {"ABR_ACTION|type=set_tier|fps=20|bps=1000", 8000, 30, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    rate_ = new_abr_shared_state(1920, 1080, 30, 8000);
    handle_tv_control_message(row.line, rate_, *stats_, *lines_);
    EXPECT_EQ(**rate_.bitrate_kbps->lock(), row.kbps);
    EXPECT_EQ(**rate_.fps_cap->lock(), row.cap);
    EXPECT_EQ(**rate_.tier->lock(), row.tier);
    const DirectVideoConfig config = **rate_.video_config->lock();
    EXPECT_EQ(config.bitrate_kbps, row.kbps);
    EXPECT_EQ(config.fps, row.cap);
    EXPECT_EQ(drain(), std::vector<std::string>{video_config(row.cap, row.cap, row.kbps)});
  }
}

TEST_F(TvLinesTest, DecisionsChangeTheRecordAndOnlyRateChangesAreAnnounced) {
  velmora::testing::CapturedLog log;
  const AbrDecisionPublisher publish = make_abr_publisher(rate_, lines_);
  publish(AbrDecision{AbrDecision::SetBitrate{2'600'999, "floor"}});
  EXPECT_EQ(drain(), std::vector<std::string>{video_config(30, 30, 2600)});
  publish(AbrDecision{AbrDecision::SetFpsCap{20, "receiver_render_fps"}});
  EXPECT_EQ(drain(), std::vector<std::string>{video_config(20, 20, 2600)});
  publish(AbrDecision{AbrDecision::Log{"pontiro-adaptive | note"}});
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(**rate_.bitrate_kbps->lock(), 2600U);
  EXPECT_EQ(**rate_.fps_cap->lock(), 20U);
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "info|pontiro-tcp-abr | SetBitrate 2600 kbps, reason: floor",
                "info|pontiro-tcp-abr | SetFpsCap 20 fps, reason: receiver_render_fps",
                "info|pontiro-adaptive | note"}));

  // Once the control loop has gone, announcements are dropped and the record still changes.
  queued_ = ControlLineReceiver();
  publish(AbrDecision{AbrDecision::SetBitrate{1'000'000, "drop"}});
  EXPECT_EQ(**rate_.bitrate_kbps->lock(), 1000U);
}

TEST_F(TvLinesTest, AHealthReportReachesTheControllerWhoseDecisionIsAnnounced) {
  **rate_.controller->lock() =
      std::make_shared<AbrController>(QualityTier::high, 8000, make_abr_publisher(rate_, lines_));
  drain();
  handle_tv_control_message("HEALTH_REPORT|recvVideoFps=30|renderFps=14|fps=14", rate_, *stats_,
                            *lines_);
  const std::vector<std::string> announced = drain();
  ASSERT_FALSE(announced.empty());
  EXPECT_LT(**rate_.bitrate_kbps->lock(), 8000U);
  EXPECT_EQ(announced.front().rfind("VIDEO_CONFIG|width=1920|height=1080|", 0), 0U)
      << announced.front();
}

TEST(ControlLinesTest, QueuedLinesAreRoutedAndTheGreetingCarriesTheFinalParameters) {
  struct Row {
    std::string line;
    bool udp;
  };

  const Row rows[] = {
      {"PONG|t=1|pt=2", true},
      {"PING|t=1", true},
      {"PINGx", true},
      {"HEALTH_REPORTx", true},
      {"x|overloaded=1", true},
      {"VIDEO_CONFIG|width=1|overloaded", false},
      {"HELLO|role=phone", false},
      {"abc", false},
      {"PIN", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(routes_by_udp(row.line), row.udp) << row.line;
  }
  EXPECT_EQ(compose_greeting({1920, 1080, 30, 8000}, true),
            "HELLO|role=phone|transport=tcp|video=1920x1080|fps=30|targetFps=30|"
            "bitrateKbps=8000|maxBitrateKbps=8000|audio=1|audioCodec=aac|playMode=low_latency");
  EXPECT_EQ(compose_greeting({640, 360, 15, 800}, false),
            "HELLO|role=phone|transport=tcp|video=640x360|fps=15|targetFps=15|"
            "bitrateKbps=800|maxBitrateKbps=800|audio=0|audioCodec=aac|playMode=low_latency");
}

}  // namespace
}  // namespace velmora::direct_stream
