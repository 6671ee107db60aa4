// The control channel on the wire: the loop runs in the computer's namespace "pc" (10.77.0.1),
// the fake television in "tv" (10.77.0.2, with a second address 10.77.0.3), joined by a veth
// pair. Times are compared on the monotonic clock both processes share. A busy machine only
// stretches the loop's pauses: lower bounds are exact, upper bounds are far enough above the
// pause to tell it from the next one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/process.h"
#include "direct_stream/channel_loops.h"
#include "direct_stream/pipeline.h"
#include "direct_stream/session_records.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "native_webrtc/gst_test_support.h"
#include "records/json/value.h"
#include "support/await_state.h"
#include "support/netns.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using json::Value;
using velmora::testing::FakeTv;

constexpr const char* kTvAddress = "10.77.0.2";
constexpr std::uint16_t kPort = 5003;

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::int64_t t_us(const Value& event) {
  return event["t_us"].get<std::int64_t>();
}

std::int64_t t_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> data_of(const std::vector<Value>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    out.push_back(e["data"].get<std::string>());
  }
  return out;
}

std::vector<Value> with_prefix(const std::vector<Value>& events, const std::string& prefix) {
  std::vector<Value> out;
  for (const auto& e : events) {
    if (e["data"].get<std::string>().rfind(prefix, 0) == 0) {
      out.push_back(e);
    }
  }
  return out;
}

class ControlChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = velmora::testing::make_pc_and_tv();
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    net_ = std::make_unique<velmora::testing::PcAndTv>(std::move(*made));
    const std::string tv_link = velmora::testing::unique_netns_name("vct");
    auto joined = velmora::testing::add_veth_pair(
        {&net_->pc, velmora::testing::unique_netns_name("vcp"), "10.77.0.1/24"},
        {&net_->tv, tv_link, std::string(kTvAddress) + "/24"});
    ASSERT_TRUE(joined) << joined.error().text;
    auto second = velmora::testing::run_ip(
        {"-n", net_->tv.name(), "addr", "add", "10.77.0.3/24", "dev", tv_link});
    ASSERT_TRUE(second) << second.error().text;
    worker_ = std::thread([this] {
      auto ran = net_->pc.run_inside([this] { io_.run(); });
      EXPECT_TRUE(ran) << ran.error();
    });
  }

  void TearDown() override {
    stop_loop();
    work_.reset();
    io_.stop();
    if (worker_.joinable()) {
      worker_.join();
    }
    if (tv_) {
      tv_->stop();
    }
  }

  void start_tv(Value control, Value script = Value::object()) {
    control["port"] = kPort;
    script["control"] = control;
    auto tv = FakeTv::start(VELMORA_FAKE_TV, net_->tv, script, dir_.path());
    ASSERT_TRUE(tv) << tv.error();
    tv_.emplace(std::move(*tv));
  }

  // The loop as start_control_channel starts it, with a sender of its queue kept here.
  void start_loop(bool audio) {
    auto [sender, receiver] = make_queue<std::string>(io_);
    lines_ = std::make_shared<ControlLineSender>(std::move(sender));
    running_ = std::make_shared<app::PoisonMutex<bool>>(true);
    ChannelContext context{.io = &io_,
                           .emit = [this](const std::string& name, const Value& payload) {
                             std::lock_guard lock(mutex_);
                             emitted_.emplace_back(name, payload);
                           }};
    loop_ = LoopTask::spawn(io_,
                            run_control_channel_loop(ControlLoopInputs{
                                .host = kTvAddress,
                                .port = kPort,
                                .lines_out = lines_,
                                .lines = std::move(receiver),
                                .running = running_,
                                .params = {1920, 1080, 30, 8000},
                                .audio_enabled = audio,
                                .rate = rate_,
                                .stats = stats_,
                                .context = context,
                            }),
                            "control channel");
  }

  // Clears the flag, which ends a connected loop and its readers; a loop inside its 5 s
  // connect is aborted as stop_control_channel does.
  void stop_loop(bool abort = false) {
    if (running_ == nullptr) {
      return;
    }
    **running_->lock() = false;
    if (abort) {
      loop_.abort();
    }
    EXPECT_TRUE(finishes(5s));
    running_.reset();
  }

  bool finishes(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!loop_.is_finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return loop_.is_finished();
  }

  // Waits until `ready` holds for the television's events, at most `limit`.
  bool await_tv(const std::function<bool(const FakeTv&)>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready(*tv_)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  std::vector<std::pair<std::string, Value>> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  std::int64_t accepted_at() {
    auto accepts = tv_->events("control_accept");
    EXPECT_EQ(accepts.size(), 1U);
    return accepts.empty() ? 0 : t_us(accepts.front());
  }

  velmora::testing::CapturedLog log_;
  velmora::testing::TempFolder dir_;
  std::unique_ptr<velmora::testing::PcAndTv> net_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread worker_;
  std::optional<FakeTv> tv_;
  AbrSharedState rate_ = new_abr_shared_state(1920, 1080, 30, 8000);
  DirectSessionStatsPtr stats_ = new_session_stats("tv-session", true);
  std::shared_ptr<ControlLineSender> lines_;
  ChannelRunningFlag running_;
  LoopTask loop_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> emitted_;
};

TEST_F(ControlChannelTest, GreetsFirstThenPingsAnnouncesAudioAndBindsWhileTheTvIsSilent) {
  start_tv(Value::object());
  const std::uint64_t wall_before = wall_ms();
  // The television's clock is this machine's monotonic one. Its accept and reads can come late
  // on a busy machine, so the lower bounds count from before the loop connects.
  const std::int64_t started = t_now_us();
  start_loop(true);
  ASSERT_TRUE(
      await_tv([](const FakeTv& tv) { return tv.events("control_frame").size() >= 4; }, 8s));
  std::this_thread::sleep_for(600ms);
  stop_loop();
  const std::uint64_t wall_after = wall_ms();

  const std::int64_t accepted = accepted_at();
  const auto frames = tv_->events("control_frame");
  ASSERT_GE(frames.size(), 4U);
  EXPECT_EQ(frames.front()["data"],
            "HELLO|role=phone|transport=tcp|video=1920x1080|fps=30|targetFps=30|"
            "bitrateKbps=8000|maxBitrateKbps=8000|audio=1|audioCodec=aac|playMode=low_latency");

  const auto audio = with_prefix(frames, "AUDIO_READY");
  ASSERT_EQ(data_of(audio),
            std::vector<std::string>{"AUDIO_READY|codec=aac|sampleRate=48000|channels=2"});
  EXPECT_EQ(frames[1]["data"], audio.front()["data"]);
  EXPECT_GT(t_us(audio.front()) - started, 1'500'000);
  EXPECT_LT(t_us(audio.front()) - accepted, 2'000'000);

  // After those two, only PINGs, 2 s apart: at least that by the times they carry (a late read
  // of one makes the next arrive sooner), at most twice that as the television reads them.
  const auto pings = with_prefix(frames, "PING|t=");
  ASSERT_EQ(pings.size(), frames.size() - 2) << json::write_compact(frames);
  EXPECT_GT(t_us(pings[0]) - started, 2'000'000);
  EXPECT_LT(t_us(pings[0]) - accepted, 4'000'000);
  const auto sent_ms = [](const Value& ping) {
    return std::stoull(ping["data"].get<std::string>().substr(7));
  };
  for (std::size_t i = 1; i < pings.size(); ++i) {
    EXPECT_GE(sent_ms(pings[i]) - sent_ms(pings[i - 1]), 2000U) << i;
    EXPECT_LT(t_us(pings[i]) - t_us(pings[i - 1]), 4'000'000) << i;
  }
  for (const auto& ping : pings) {
    EXPECT_GE(sent_ms(ping), wall_before);
    EXPECT_LE(sent_ms(ping), wall_after);
  }

  // Two at once (the loop's and the reader's first pass), then one each 500 ms of silence.
  const auto binds = tv_->events("control_datagram");
  ASSERT_GE(binds.size(), 9U);
  for (const auto& bind : binds) {
    EXPECT_EQ(bind["data"], "UDP_BIND");
    EXPECT_EQ(bind["from"], "10.77.0.1");
  }
  EXPECT_LT(t_us(binds[0]) - accepted, 1'000'000);
  EXPECT_LT(t_us(binds[1]) - t_us(binds[0]), 450'000);
  for (std::size_t i = 2; i < binds.size(); ++i) {
    const std::int64_t gap = t_us(binds[i]) - t_us(binds[i - 1]);
    EXPECT_GT(gap, 450'000) << i;
    EXPECT_LT(gap, 1'500'000) << i;
  }
}

TEST_F(ControlChannelTest, WithoutAudioAndWithDatagramsComingNoAudioReadyAndOnlyTwoBinds) {
  start_tv({{"udp_every_ms", 300}});
  start_loop(false);
  ASSERT_TRUE(await_tv([](const FakeTv& tv) { return !tv.events("control_frame").empty(); }, 6s));
  // Queued lines keep their order; each goes one way.
  for (const char* line : {"VIDEO_CONFIG|width=1", "x|overloaded=1", "abc", "HEALTH_REPORT|a=1"}) {
    lines_->send(line);
  }
  ASSERT_TRUE(await_tv(
      [](const FakeTv& tv) { return with_prefix(tv.events("control_frame"), "PING").size() >= 2; },
      8s));
  stop_loop();

  const auto frames = data_of(tv_->events("control_frame"));
  ASSERT_GE(frames.size(), 5U);
  EXPECT_EQ(frames[0].rfind("HELLO|role=phone|", 0), 0U);
  EXPECT_NE(frames[0].find("|audio=0|"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, frames.begin() + 3),
            (std::vector<std::string>{"VIDEO_CONFIG|width=1", "abc"}));
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.find("AUDIO_READY"), std::string::npos);
  }
  EXPECT_EQ(
      data_of(tv_->events("control_datagram")),
      (std::vector<std::string>{"UDP_BIND", "UDP_BIND", "x|overloaded=1", "HEALTH_REPORT|a=1"}));
}

TEST_F(ControlChannelTest, ProbesAreAnsweredByUdpAndOddHeadersAreSkipped) {
  const std::vector<Value> lines{
      {{"at_ms", 300}, {"text", "PING|t=abc"}},
      {{"at_ms", 400}, {"via", "udp"}, {"text", "PING|t=udp1"}},
      {{"at_ms", 500}, {"text", "PING|x=1"}},
      {{"at_ms", 550}, {"via", "udp"}, {"text", "PING|"}},
      {{"at_ms", 600}, {"text", "PING|"}},
      {{"at_ms", 700}, {"via", "udp"}, {"text", "PING|t=other"}, {"from", "10.77.0.3"}},
      {{"at_ms", 800}, {"hex", "00000000"}},
      {{"at_ms", 850}, {"text", "PING|t=zero"}},
      {{"at_ms", 900}, {"hex", "00010000"}},
      {{"at_ms", 950}, {"text", "PING|t=big"}},
      // A header split across segments 700 ms apart, then its 12 bytes.
      {{"at_ms", 1000}, {"hex", "0000"}},
      {{"at_ms", 1700}, {"hex", "000c50494e477c743d73706c6974"}},
      {{"at_ms", 1800}, {"text", "ABR_ACTION|type=set_bitrate|bps=2500000|reason=tv"}},
      {{"at_ms", 1850}, {"via", "udp"}, {"text", "HEALTH_REPORT|recvKbps=900|rttMs=12"}},
      // Not UTF-8: ignored.
      {{"at_ms", 1900},
       {"via", "udp"},
       {"hex", "fffe4845414c54485f5245504f52547c726563764b6270733d31"}},
  };
  start_tv({{"lines", lines}});
  const std::uint64_t wall_before = wall_ms();
  start_loop(false);
  ASSERT_TRUE(await_tv(
      [&lines](const FakeTv& tv) {
        return with_prefix(tv.events("control_frame"), "VIDEO_CONFIG").size() == 1 &&
               tv.events("control_sent").size() == lines.size();
      },
      6s));
  std::this_thread::sleep_for(300ms);
  stop_loop();
  const std::uint64_t wall_after = wall_ms();

  const auto pongs = with_prefix(tv_->events("control_datagram"), "PONG");
  std::vector<std::string> answered;
  const std::regex form(R"(PONG\|t=(.*)\|pt=(\d+))");
  for (const auto& text : data_of(pongs)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, form)) << text;
    answered.push_back(match[1]);
    const std::uint64_t pt = std::stoull(match[2]);
    EXPECT_GE(pt, wall_before * 1000);
    EXPECT_LE(pt, wall_after * 1000);
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"abc", "udp1", "zero", "big", "split"}));
  EXPECT_EQ(data_of(with_prefix(tv_->events("control_frame"), "VIDEO_CONFIG")),
            std::vector<std::string>{"VIDEO_CONFIG|width=1920|height=1080|fps=30|targetFps=30|"
                                     "bitrateKbps=2500|maxBitrateKbps=2500|playMode=low_latency"});
  EXPECT_EQ(stats_->recv_kbps_count.load(), 1U);
  EXPECT_EQ(stats_->rtt_ms_count.load(), 1U);
}

TEST_F(ControlChannelTest, ARefusedPortIsRetriedEvery500MsWithoutAWarning) {
  start_tv({{"refuse", true}});
  const auto started = std::chrono::steady_clock::now();
  start_loop(true);
  const auto third_attempt = [this] {
    return log_.count_containing("(attempt 2)") == 1;
  };
  (void)velmora::testing::await_state(third_attempt, 20s, 10ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  stop_loop();
  ASSERT_TRUE(third_attempt());
  EXPECT_GE(waited, 1000ms);  // two pauses, never a spin
  EXPECT_EQ(log_.count_containing("info|pontiro-tcp | Connecting to Control port: 10.77.0.2:5003"),
            1U);
  const std::size_t failures = log_.count_containing("Failed to connect to Control port");
  EXPECT_GE(failures, 3U);
  for (std::size_t attempt = 0; attempt < failures; ++attempt) {
    EXPECT_EQ(log_.count_containing(
                  "error|pontiro-tcp | Failed to connect to Control port 5003: Connection refused "
                  "(attempt " +
                  std::to_string(attempt) + ")"),
              1U)
        << attempt;
  }
  EXPECT_TRUE(emitted().empty());
}

TEST_F(ControlChannelTest, ThreeDroppedConnectsGiveOneNetworkWarning) {
  start_tv(Value::object());
  base::ProcessSpec nft;
  nft.argv = {"nft", "add table inet velmora; "
                     "add chain inet velmora input { type filter hook input priority 0 ; } ; "
                     "add rule inet velmora input tcp dport 5003 tcp flags syn drop"};
  auto dropped = base::run(net_->tv.inside(nft), 10s);
  ASSERT_TRUE(dropped && dropped->status.code == 0) << (dropped ? dropped->err : dropped.error());
  start_loop(true);
  const auto deadline = std::chrono::steady_clock::now() + 25s;
  while (log_.count_containing("timed out (attempt 3, consecutive timeouts 4)") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  stop_loop(true);
  for (int attempt = 0; attempt < 4; ++attempt) {
    EXPECT_EQ(log_.count_containing(
                  "error|pontiro-tcp | Connect to Control port 5003 timed out (attempt " +
                  std::to_string(attempt) + ", consecutive timeouts " +
                  std::to_string(attempt + 1) + ")"),
              1U)
        << attempt;
  }
  const auto events = emitted();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "pontiro-network-warning");
  ASSERT_TRUE(json::is_raw_json(events[0].second));
  const std::string text(json::raw_json_text(events[0].second));
  EXPECT_EQ(
      text.rfind(R"({"session_id":"tv-session","channel":"control","host":"10.77.0.2",)"
                 R"("port":5003,"error_kind":"timed_out","consecutive_timeouts":3,"message":)",
                 0),
      0U)
      << text;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  const Value& payload = *parsed;
  EXPECT_EQ(payload["consecutive_timeouts"], 3);
  EXPECT_TRUE(tv_->events("control_accept").empty());
}

TEST_F(ControlChannelTest, AClosedConnectionEndsTheLoopForGood) {
  start_tv({{"close_after_ms", 500}});
  start_loop(true);
  ASSERT_TRUE(await_tv([](const FakeTv& tv) { return !tv.events("control_closed").empty(); }, 6s));
  // The next writes (AUDIO_READY, PING) meet the closed connection.
  EXPECT_TRUE(finishes(6s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(tv_->events("control_accept").size(), 1U);
}

TEST_F(ControlChannelTest, APoisonedRunningFlagEndsTheLoopAndItsReaders) {
  start_tv(Value::object());
  start_loop(false);
  ASSERT_TRUE(await_tv([](const FakeTv& tv) { return !tv.events("control_frame").empty(); }, 6s));
  try {
    auto guard = running_->lock();
    throw std::runtime_error("a task failed holding the flag");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(finishes(5s));
  // The readers see it at their next 500 ms wake-up; the connection closes with the loop.
  EXPECT_TRUE(await_tv([](const FakeTv& tv) { return !tv.events("control_closed").empty(); }, 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(log_.count_containing("pontiro-tcp | control channel task ended: " +
                                  std::string(app::kPoisonedLockText)),
            1U);
  EXPECT_EQ(log_.count_containing("task ended: "), 1U);
  running_.reset();  // nothing left to stop
}

// The television's set_bitrate reaches the encoder through the rate record: the video it
// receives shrinks. Noise on the screen keeps the encoder at its target rate.
TEST_F(ControlChannelTest, ATelevisionsSetBitrateLowersTheVideoBytesItReceives) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
  }
  ASSERT_TRUE(velmora::testing::start_sender_gstreamer());
  base::ProcessSpec noise;
  noise.argv = {"gst-launch-1.0",
                "-q",
                "videotestsrc",
                "pattern=snow",
                "!",
                "video/x-raw,width=1920,height=1080,framerate=30/1",
                "!",
                "ximagesink"};
  auto drawing = base::Process::spawn(noise);
  ASSERT_TRUE(drawing) << drawing.error();

  constexpr std::uint16_t kVideoPort = 5001;
  constexpr int kLowerAtMs = 5000;
  start_tv({{"lines", Value::array({{{"at_ms", kLowerAtMs},
                                     {"text", "ABR_ACTION|type=set_bitrate|bps=300000"}}})}},
           {{"video", {{"port", kVideoPort}}}});
  rate_ = new_abr_shared_state(640, 360, 30, 3000);
  records::MirrorConfig capture;
  DirectPipelineInputs in;
  in.video = new_video_channel_handle(kTvAddress, kVideoPort);
  in.capture = &capture;
  in.width = 640;
  in.height = 360;
  in.fps = 30;
  in.bitrate_kbps = 3000;
  in.rate_record = rate_;
  in.stats = stats_;
  start_video_channel(in.video, rate_, stats_, ChannelContext{.io = &io_, .emit = {}});
  const ChannelRunningFlag video_running = in.video.running;
  auto built = create_direct_pipeline(std::move(in));
  ASSERT_TRUE(built) << built.error();
  DirectPipelineOwner pipeline = std::move(*built);
  ASSERT_TRUE(pipeline->start());
  start_loop(false);
  const bool lowered = await_tv(
      [](const FakeTv& tv) {
        const auto accepts = tv.events("control_accept");
        const auto frames = tv.events("video_frame");
        return !accepts.empty() && !frames.empty() &&
               t_us(frames.back()) > t_us(accepts.front()) + (kLowerAtMs + 4000) * 1000;
      },
      20s);
  EXPECT_TRUE(pipeline->stop());
  **video_running->lock() = false;
  drawing->stop(base::kStopGrace);
  ASSERT_TRUE(lowered);
  EXPECT_EQ(**rate_.bitrate_kbps->lock(), 300U);

  // Bytes per second over a stretch at each rate, the encoder given a second to follow.
  const std::int64_t asked = t_us(tv_->events("control_accept").front()) + kLowerAtMs * 1000;
  const auto rate_between = [&](std::int64_t from, std::int64_t to) {
    std::uint64_t bytes = 0;
    for (const auto& frame : tv_->events("video_frame")) {
      if (t_us(frame) >= from && t_us(frame) < to) {
        bytes += frame["length"].get<std::uint64_t>();
      }
    }
    return static_cast<double>(bytes) * 1e6 / static_cast<double>(to - from);
  };
  const double before = rate_between(asked - 3'000'000, asked);
  const double after = rate_between(asked + 1'000'000, asked + 4'000'000);
  RecordProperty("bytes_per_second_before", std::to_string(before));
  RecordProperty("bytes_per_second_after", std::to_string(after));
  EXPECT_GT(before, 200'000.0);  // near 3000 kbps
  EXPECT_LT(after, before / 4) << before << " -> " << after;
}

}  // namespace
}  // namespace velmora::direct_stream
