// The video and audio loops against the fake television: the loops run on a runtime whose
// thread entered the computer's namespace "pc" (10.79.0.1), the television listens in "tv"
// (10.79.0.2); nftables and a tc rate limit on the veth pair play the network's faults.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "direct_stream/abr_controller.h"
#include "direct_stream/audio_channel.h"
#include "direct_stream/channel_handles.h"
#include "direct_stream/pipeline.h"
#include "direct_stream/session_records.h"
#include "direct_stream/video_channel.h"
#include "fakes/temp_folder.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "native_webrtc/gst_test_support.h"
#include "records/records/mirroring.h"
#include "support/netns.h"
#include "tests/direct_stream/log_lines.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using json::Value;
using std::chrono::steady_clock;

constexpr const char* kTvAddress = "10.79.0.2";
constexpr std::uint16_t kVideoPort = 5001;
constexpr std::uint16_t kAudioPort = 5002;

// A synthetic access unit of `size` bytes: SPS, PPS and an IDR slice, or one non-IDR slice.
std::vector<std::uint8_t> access_unit(bool key, std::size_t size) {
  std::vector<std::uint8_t> au;
  if (key) {
    au = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65};
  } else {
    au = {0, 0, 0, 1, 0x41};
  }
  au.resize(std::max(size, au.size()), 0x55);
  return au;
}

std::uint64_t wall_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

struct Emitted {
  std::string name;
  Value payload;
};

class MediaChannelsTest : public ::testing::Test {
protected:
  void SetUp() override {
    awaiting_keyframe.store(false);
    auto net = velmora::testing::make_pc_and_tv();
    if (!net) {
      if (net.error().not_permitted) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << net.error().text;
      }
      FAIL() << net.error().text;
    }
    net_ = std::make_unique<velmora::testing::PcAndTv>(std::move(*net));
    pc_link_ = velmora::testing::unique_netns_name("mp");
    auto joined = velmora::testing::add_veth_pair(
        {&net_->pc, pc_link_, "10.79.0.1/24"},
        {&net_->tv, velmora::testing::unique_netns_name("mt"), std::string(kTvAddress) + "/24"});
    ASSERT_TRUE(joined) << joined.error().text;
    runtime_ = std::thread([this] {
      auto ran = net_->pc.run_inside([this] { io_.run(); });
      EXPECT_TRUE(ran) << ran.error();
    });
  }

  void TearDown() override {
    for (const auto& flag : flags_) {
      if (auto guard = flag->lock()) {
        **guard = false;
      }
    }
    for (const LoopTask& task : tasks_) {
      task.abort();
    }
    for (const LoopTask& task : tasks_) {
      for (int i = 0; i < 300 && !task.is_finished(); ++i) {
        std::this_thread::sleep_for(10ms);
      }
    }
    work_.reset();
    io_.stop();
    if (runtime_.joinable()) {
      runtime_.join();
    }
    if (tv_) {
      tv_->stop();
    }
  }

  void start_tv(const Value& script) {
    auto tv = testing::FakeTv::start(VELMORA_FAKE_TV, net_->tv, script, dir_.path());
    ASSERT_TRUE(tv) << tv.error();
    tv_ = std::make_unique<testing::FakeTv>(std::move(*tv));
  }

  ChannelContext context() {
    return ChannelContext{.io = &io_,
                          .emit = [this](const std::string& name, const Value& payload) {
                            // Payloads travel as written JSON text.
                            Value parsed = payload;
                            if (json::is_raw_json(payload)) {
                              auto read = json::parse(json::raw_json_text(payload));
                              parsed = read ? *read : Value();
                            }
                            std::lock_guard lock(mutex_);
                            emitted_.push_back({name, std::move(parsed)});
                          }};
  }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  // The loop logs before it emits: what was emitted once `count` events are there, or by then.
  std::vector<Emitted> await_emitted(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Emitted> now = emitted();
    while (now.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = emitted();
    }
    return now;
  }

  ChannelRunningFlag new_flag() {
    flags_.push_back(std::make_shared<app::PoisonMutex<bool>>(true));
    return flags_.back();
  }

  // Starts the video loop on its own queue, as start_video_channel would.
  VideoFrameSender start_video(std::uint16_t port,
                               VideoLoopTimings timings = {},
                               std::optional<AbrSharedState> rate = {}) {
    auto [sender, receiver] = make_queue<QueuedVideoFrame>(io_);
    video_running_ = new_flag();
    tasks_.push_back(LoopTask::spawn(io_,
                                     run_video_channel_loop(
                                         VideoLoopInputs{
                                             .host = kTvAddress,
                                             .port = port,
                                             .frames = std::move(receiver),
                                             .running = video_running_,
                                             .sender_state = sender_state_,
                                             .rate = std::move(rate),
                                             .stats = stats_,
                                             .context = context(),
                                         },
                                         timings),
                                     "video channel"));
    return std::move(sender);
  }

  // Starts the audio loop; `frames` of 300 bytes each are queued before it runs.
  AudioFrameSender start_audio(std::uint16_t port, AudioLoopTimings timings) {
    auto [sender, receiver] = make_queue<QueuedAudioFrame>(io_, kAudioQueueFrames);
    audio_running_ = new_flag();
    tasks_.push_back(LoopTask::spawn(io_,
                                     run_audio_channel_loop(
                                         AudioLoopInputs{
                                             .host = kTvAddress,
                                             .port = port,
                                             .frames = std::move(receiver),
                                             .running = audio_running_,
                                             .stats = stats_,
                                             .context = context(),
                                         },
                                         timings),
                                     "audio channel"));
    return std::move(sender);
  }

  // Runs a program inside a namespace to its end.
  static void run_in(const velmora::testing::Netns& ns, std::vector<std::string> argv) {
    base::ProcessSpec launch;
    launch.argv = std::move(argv);
    launch.stdout_mode = base::Stdio::capture;
    launch.stderr_mode = base::Stdio::capture;
    auto done = base::run(ns.inside(launch), 10s);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->status.shell_code(), 0) << done->err;
  }

  // The fake television's events of `kind` once `enough` holds of them, at most `limit`.
  std::vector<Value> await_tv(const std::string& kind,
                              const std::function<bool(const std::vector<Value>&)>& enough,
                              std::chrono::milliseconds limit = 20s) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
      auto events = tv_->events(kind);
      if (enough(events) || steady_clock::now() > deadline) {
        return events;
      }
      tv_->await_events(tv_->events().size() + 1, 100ms);
    }
  }

  static bool has_nal(const Value& frame, int type) {
    for (const auto& t : frame["nal_types"]) {
      if (t.get<int>() == type) {
        return true;
      }
    }
    return false;
  }

  testing::LogLines log_;
  velmora::testing::TempFolder dir_;
  std::unique_ptr<velmora::testing::PcAndTv> net_;
  std::string pc_link_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread runtime_;
  std::unique_ptr<testing::FakeTv> tv_;
  DirectSessionStatsPtr stats_ = new_session_stats("tv-session", true);
  VideoSenderState sender_state_ = std::make_shared<std::atomic<std::uint8_t>>(0);
  ChannelRunningFlag video_running_;
  ChannelRunningFlag audio_running_;
  std::vector<ChannelRunningFlag> flags_;
  std::vector<LoopTask> tasks_;
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

// Feeds `count` frames at 30 per second from a thread of the test, a key frame every
// `key_every`, each frame's pts its index: into a queue, or through `push` as the pipeline's
// appsink would.
class Feeder {
public:
  using Push = std::function<void(std::vector<std::uint8_t> data, std::uint64_t pts, bool key)>;

  Feeder(VideoFrameSender& frames,
         int count,
         int key_every,
         std::size_t key_size,
         std::size_t delta_size)
      : Feeder(
            [&frames](std::vector<std::uint8_t> data, std::uint64_t pts, bool key) {
              frames.send(QueuedVideoFrame{.data = std::move(data),
                                           .enqueued_at = steady_clock::now(),
                                           .pts_us = pts,
                                           .keyframe = key});
            },
            count,
            key_every,
            key_size,
            delta_size) {}

  Feeder(Push push, int count, int key_every, std::size_t key_size, std::size_t delta_size)
      : thread_([push = std::move(push), count, key_every, key_size, delta_size, this] {
          for (int i = 0; i < count && !stop_; ++i) {
            const bool key = i % key_every == 0;
            push(access_unit(key, key ? key_size : delta_size), static_cast<std::uint64_t>(i), key);
            std::this_thread::sleep_for(33ms);
          }
        }) {}

  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The pipeline's own encoder into the loop: what the television reads is the stream as
// encoded, a key bit exactly where an IDR slice is, SPS and PPS with each, and it decodes.
TEST_F(MediaChannelsTest, ThePipelinesVideoTravelsAsEncodedAndDecodes) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
  }
  ASSERT_TRUE(velmora::testing::start_sender_gstreamer());
  const auto dump = dir_.path() / "video.h264";
  start_tv({{"video", {{"port", kVideoPort}, {"dump", dump.string()}}}});
  records::MirrorConfig capture;
  DirectPipelineInputs in;
  in.video = new_video_channel_handle(kTvAddress, kVideoPort);
  in.capture = &capture;
  in.width = 640;
  in.height = 360;
  in.fps = 30;
  in.bitrate_kbps = 1500;
  in.rate_record = new_abr_shared_state(640, 360, 30, 1500);
  in.stats = stats_;
  start_video_channel(in.video, in.rate_record, stats_, context());
  flags_.push_back(in.video.running);
  auto built = create_direct_pipeline(std::move(in));
  ASSERT_TRUE(built) << built.error();
  DirectPipelineOwner pipeline = std::move(*built);
  auto started = pipeline->start();
  ASSERT_TRUE(started) << started.error();
  const std::uint64_t began = wall_us();
  // Key frames can come close together while the stream starts: a frame count as well.
  auto got = await_tv("video_frame", [](const std::vector<Value>& e) {
    return e.size() >= 45 &&
           std::count_if(e.begin(), e.end(), [](const Value& f) { return f["key"] == true; }) >= 3;
  });
  EXPECT_TRUE(pipeline->stop());
  // Whatever the loop wrote before the stop reaches the television.
  got = await_tv("video_frame", [this](const std::vector<Value>& e) {
    return e.size() >= stats_->frames_sent.load();
  });
  tv_->stop();
  ASSERT_GE(got.size(), 30U);

  EXPECT_TRUE(got.front()["key"].get<bool>() && has_nal(got.front(), 5));
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Value& f = got[i];
    EXPECT_EQ(f["connection"], 1);
    EXPECT_EQ(f["seq"], i + 1);
    // x264 puts a non-IDR I frame at a scene cut near the last IDR, and h264parse marks it
    // as a key unit too: what must hold is that every IDR goes as key with its parameter sets.
    if (has_nal(f, 5)) {
      EXPECT_TRUE(f["key"].get<bool>()) << f.dump();
      EXPECT_TRUE(has_nal(f, 7) && has_nal(f, 8)) << f.dump();
    }
    // Wall-clock microseconds of the appsink, in order.
    EXPECT_GE(f["pts"].get<std::uint64_t>() + 5'000'000, began);
    if (i > 0) {
      EXPECT_GE(f["pts"].get<std::uint64_t>(), got[i - 1]["pts"].get<std::uint64_t>());
    }
    bytes += f["length"].get<std::uint64_t>() + 12;
  }
  EXPECT_EQ(stats_->frames_sent.load(), got.size());
  EXPECT_EQ(stats_->bytes_sent.load(), bytes);

  base::ProcessSpec probe;
  probe.argv = {"ffprobe",
                "-v",
                "error",
                "-count_frames",
                "-select_streams",
                "v:0",
                "-show_entries",
                "stream=codec_name,width,height,nb_read_frames",
                "-of",
                "default=noprint_wrappers=1",
                dump.string()};
  probe.stdout_mode = base::Stdio::capture;
  probe.stderr_mode = base::Stdio::capture;
  auto done = base::run(probe, 30s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->status.shell_code(), 0) << done->err;
  EXPECT_EQ(done->out, "codec_name=h264\nwidth=640\nheight=360\nnb_read_frames=" +
                           std::to_string(got.size()) + "\n")
      << done->err;
}

TEST_F(MediaChannelsTest, VideoReconnectsAfterTheTelevisionClosesStartingAgainAtOneWithAKey) {
  start_tv({{"video", {{"port", kVideoPort}, {"close_after", 20}}}});
  VideoFrameSender frames = start_video(kVideoPort);
  Feeder feeder(frames, 300, 10, 3000, 800);
  auto got = await_tv("video_frame", [](const std::vector<Value>& e) {
    return std::count_if(e.begin(), e.end(), [](const Value& f) { return f["connection"] == 2; }) >=
           15;
  });

  for (int connection : {1, 2}) {
    SCOPED_TRACE(connection);
    std::vector<Value> on;
    std::copy_if(got.begin(), got.end(), std::back_inserter(on),
                 [&](const Value& f) { return f["connection"] == connection; });
    ASSERT_GE(on.size(), 15U);
    EXPECT_TRUE(on.front()["key"].get<bool>());
    for (std::size_t i = 0; i < on.size(); ++i) {
      EXPECT_EQ(on[i]["seq"], i + 1);
      // The key bit is set exactly on access units with an IDR slice, which carry SPS and PPS.
      EXPECT_EQ(on[i]["key"].get<bool>(), has_nal(on[i], 5)) << on[i].dump();
      if (on[i]["key"].get<bool>()) {
        EXPECT_TRUE(has_nal(on[i], 7) && has_nal(on[i], 8)) << on[i].dump();
      }
      EXPECT_EQ(on[i]["length"], (on[i]["key"].get<bool>() ? 3000 : 800) + 4);
    }
  }
  const auto closed = tv_->events("video_closed");
  const auto accepts = tv_->events("video_accept");
  ASSERT_GE(accepts.size(), 2U);
  ASSERT_FALSE(closed.empty());
  const double gap_ms = (accepts[1]["t_us"].get<double>() - closed[0]["t_us"].get<double>()) / 1e3;
  EXPECT_GE(gap_ms, 450);
  EXPECT_LT(gap_ms, 1500);
  EXPECT_EQ(log_.count("pontiro-tcp | Video socket disconnected, waiting before reconnecting..."),
            1U);
  EXPECT_EQ(log_.count("pontiro-tcp | Connecting to Video port: 10.79.0.2:5001"), 2U);

  // Clearing the flag ends the loop at its next frame wait.
  if (auto guard = video_running_->lock()) {
    **guard = false;
  }
  EXPECT_TRUE(log_.await("pontiro-tcp | Video loop ended", 1, 1s));
}

TEST_F(MediaChannelsTest, VideoUnderABottleneckDropsStaleFramesAndResumesAtAKeyFrame) {
  start_tv({{"video", {{"port", kVideoPort}}}});
  // 30 frames a second of 20,000 bytes against 1 Mbit/s (a token bucket: this kernel may
  // lack netem).
  run_in(net_->pc, {"tc", "qdisc", "add", "dev", pc_link_, "root", "tbf", "rate", "1mbit", "burst",
                    "16kb", "latency", "400ms"});
  AbrSharedState rate = new_abr_shared_state(1280, 720, 30, 2500);
  // The session's controller hears of each drop and of the healthy queue before.
  std::mutex decided_mutex;
  std::vector<AbrDecision> decided;
  **rate.controller->lock() =
      std::make_shared<AbrController>(QualityTier::high, 4000, [&](const AbrDecision& decision) {
        std::lock_guard lock(decided_mutex);
        decided.push_back(decision);
      });
  VideoFrameSender frames = start_video(kVideoPort, {}, rate);
  auto feeder = std::make_unique<Feeder>(frames, 900, 15, 20'000, 20'000);
  ASSERT_TRUE(log_.await("pontiro-tcp-tx | Sender TCP queue bufferbloat > 800ms detected", 2, 15s));
  // The bottleneck goes; the frame the television gets next after each drop is a key frame
  // (the sequence number in the line is the next one to travel).
  run_in(net_->pc, {"tc", "qdisc", "del", "dev", pc_link_, "root"});
  auto drops = log_.containing("Sender TCP queue bufferbloat > 800ms detected");
  const auto seq_of = [](const testing::LogLines::Line& line) {
    return std::stoull(line.text.substr(line.text.find("seq=") + 4));
  };
  const std::uint64_t last_seq = seq_of(drops.back());
  auto got = await_tv("video_frame", [&](const std::vector<Value>& e) {
    return !e.empty() && e.back()["seq"].get<std::uint64_t>() > last_seq;
  });
  feeder.reset();
  drops = log_.containing("Sender TCP queue bufferbloat > 800ms detected");
  // One count per event, however many frames each dropped.
  EXPECT_EQ(stats_->queue_full_drops.load(), drops.size());
  EXPECT_TRUE(rate.keyframe_requested->load());
  for (const auto& line : drops) {
    EXPECT_EQ(line.level, "warning");
    EXPECT_TRUE(std::regex_match(line.text,
                                 std::regex(R"(pontiro-tcp-tx \| Sender TCP queue bufferbloat > )"
                                            R"(800ms detected \(seq=\d+, queued=\d+ms\)! )"
                                            R"(Dropping frame\.)")))
        << line.text;
  }
  got = tv_->events("video_frame");
  std::size_t checked = 0;
  for (const auto& line : drops) {
    const std::uint64_t seq = seq_of(line);
    if (seq > got.back()["seq"].get<std::uint64_t>()) {
      continue;  // a drop as the feeder stopped: nothing followed it
    }
    ++checked;
    auto it = std::find_if(got.begin(), got.end(), [&](const Value& f) { return f["seq"] == seq; });
    ASSERT_NE(it, got.end()) << "seq " << seq;
    EXPECT_TRUE((*it)["key"].get<bool>()) << it->dump();
    // Frames are lost only at the drop, so the pts (the frame index) jumps there.
    if (it != got.begin()) {
      EXPECT_GT((*it)["pts"].get<int>(), (*(it - 1))["pts"].get<int>() + 1);
    }
  }
  EXPECT_GE(checked, 2U);

  EXPECT_GE(log_.count("ABR: reached max bitrate, start timer"), 1U);
  std::lock_guard lock(decided_mutex);
  const auto first_drop = std::find_if(decided.begin(), decided.end(), [](const AbrDecision& d) {
    return std::holds_alternative<AbrDecision::SetBitrate>(d.value);
  });
  ASSERT_NE(first_drop, decided.end());
  const auto& bitrate = std::get<AbrDecision::SetBitrate>(first_drop->value);
  EXPECT_EQ(bitrate.bps, 2'800'000U);
  EXPECT_EQ(bitrate.reason, "native_queue_full");
}

TEST_F(MediaChannelsTest, ThreeDroppedConnectsInARowWarnOncePerChannel) {
  start_tv({{"video", {{"port", kVideoPort}}}, {"audio", {{"port", kAudioPort}}}});
  run_in(net_->tv, {"nft", "add", "table", "inet", "velmora_test"});
  run_in(net_->tv, {"nft", "add", "chain", "inet", "velmora_test", "input",
                    "{ type filter hook input priority 0 ; }"});
  run_in(net_->tv, {"nft", "add", "rule", "inet", "velmora_test", "input", "tcp", "dport",
                    "{ 5001, 5002 }", "tcp", "flags", "&", "(syn|ack)", "==", "syn", "drop"});
  const VideoLoopTimings video{.connect_limit = 300ms,
                               .write_limit = 10s,
                               .first_backoff = 20ms,
                               .max_backoff = 40ms,
                               .give_up_after = 60s,
                               .reconnect_delay = 500ms};
  const AudioLoopTimings audio{
      .start_delay = 0ms, .connect_limit = 300ms, .retry_delay = 20ms, .silence_after = 100ms};
  VideoFrameSender video_frames = start_video(kVideoPort, video);
  AudioFrameSender audio_frames = start_audio(kAudioPort, audio);
  ASSERT_TRUE(log_.await("consecutive timeouts 5)", 2, 10s));

  std::vector<Emitted> warnings = emitted();
  ASSERT_EQ(warnings.size(), 2U);
  std::sort(warnings.begin(), warnings.end(), [](const Emitted& a, const Emitted& b) {
    return a.payload["channel"] > b.payload["channel"];
  });
  const char* channels[] = {"video", "audio"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(warnings[i].name, "pontiro-network-warning");
    EXPECT_EQ(warnings[i].payload["channel"], channels[i]);
    EXPECT_EQ(warnings[i].payload["consecutive_timeouts"], 3);
  }
  // Video counts attempts from 1, audio shows the earlier attempts, from 0.
  EXPECT_EQ(log_.count("pontiro-tcp | Connect to Video port 10.79.0.2:5001 timed out (attempt 3, "
                       "consecutive timeouts 3)"),
            1U);
  EXPECT_EQ(
      log_.count(
          "pontiro-tcp | Connect to audio port 5002 timed out (attempt 2, consecutive timeouts 3)"),
      1U);
  EXPECT_TRUE(tv_->events("video_accept").empty());
}

// The one test that waits out the Part's own minute: a refused video port gives up after the
// back-off has run to its ceiling; the audio loop beside it retries every 500 ms all along.
TEST_F(MediaChannelsTest, RefusedPortsBackOffAndTheVideoChannelIsLostAfterAMinute) {
  start_tv({{"udp", Value::array()}});
  VideoFrameSender video_frames = start_video(kVideoPort);
  AudioFrameSender audio_frames = start_audio(kAudioPort, {.start_delay = 0ms});
  ASSERT_TRUE(log_.await("giving up this session", 1, 75s));

  const std::vector<std::string> delays{"500ms", "1s", "2s", "4s", "5s", "5s"};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    const std::string line = "pontiro-tcp | Failed to connect to Video port: ";
    const std::string tail =
        ", retrying in " + delays[i] + "... (attempt " + std::to_string(i + 1) + ")";
    auto found = log_.containing(tail);
    ASSERT_EQ(found.size(), 1U) << tail;
    EXPECT_EQ(found[0].text.rfind(line, 0), 0U) << found[0].text;
    EXPECT_EQ(found[0].level, "error");
  }
  // 0.5 + 1 + 2 + 4 s, then 5 s steps: the 16th attempt is the first at 60 s or later.
  EXPECT_EQ(log_.count("pontiro-tcp | Video port 10.79.0.2:5001 unreachable after 16 attempts in "
                       "63s, giving up this session"),
            1U);
  auto events = await_emitted(1, 5s);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name, "pontiro-channel-lost");
  const Value& lost = events[0].payload;
  EXPECT_EQ(lost["session_id"], "tv-session");
  EXPECT_EQ(lost["channel"], "video");
  EXPECT_EQ(lost["host"], kTvAddress);
  EXPECT_EQ(lost["port"], kVideoPort);
  EXPECT_EQ(lost["attempts"], 16);
  EXPECT_NEAR(lost["elapsed_ms"].get<double>(), 62'500, 500);
  EXPECT_EQ(lost["message"],
            "video 通道在 62 秒内重连 16 次仍未成功（10.79.0.2:5001），电视端投屏服务已不可用");
  EXPECT_FALSE(is_running(video_running_));

  // Audio: every 500 ms, numbered from 0, no event, still trying.
  const auto audio = log_.containing("pontiro-tcp | Failed to connect to audio port 5002: ");
  ASSERT_GE(audio.size(), 100U);
  EXPECT_NE(audio[0].text.find("(attempt 0)"), std::string::npos) << audio[0].text;
  EXPECT_TRUE(is_running(audio_running_));
}

// The computer's link goes while 30 frames a second of 200,000 bytes are pushed through the
// channel handle. Nothing is acknowledged any more: the video loop's write waits until its
// connection breaks, and meanwhile the queue fills to its bound and no further (the drop is
// counted, a key frame asked for); the audio connection breaks on its own limit too.
TEST_F(MediaChannelsTest, ALinkDeletedMidStreamKeepsTheVideoQueueInItsBoundsAndBreaksBoth) {
  start_tv({{"video", {{"port", kVideoPort}}}, {"audio", {{"port", kAudioPort}}}});
  AbrSharedState rate = new_abr_shared_state(1280, 720, 30, 40'000);
  VideoChannelHandle video = new_video_channel_handle(kTvAddress, kVideoPort);
  start_video_channel(video, rate, stats_, context());
  flags_.push_back(video.running);
  tasks_.push_back(*video.loop);
  AudioFrameSender audio =
      start_audio(kAudioPort, {.start_delay = 0ms, .unacknowledged_limit = 3s});
  // Audio beside it, so that its connection has bytes waiting for acknowledgement too.
  auto feeder = std::make_unique<Feeder>(
      [&](std::vector<std::uint8_t> data, std::uint64_t pts, bool key) {
        push_video_frame(video, std::move(data), pts, key);
        audio.send(
            QueuedAudioFrame{.data = std::vector<std::uint8_t>(300, 0x11), .pts_us = wall_us()});
      },
      100'000, 30, 200'000, 200'000);
  const auto got =
      await_tv("video_frame", [](const std::vector<Value>& e) { return e.size() >= 20; });
  ASSERT_GE(got.size(), 20U);
  const auto deleted = velmora::testing::run_ip({"-n", net_->pc.name(), "link", "del", pc_link_});
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_TRUE(log_.await("pontiro-tcp | Video socket disconnected, waiting before reconnecting...",
                         1, 30s));
  // What waited behind the broken write (a full queue, 83 frames) goes with it: once the next
  // cycle connects, the queue holds only what came in during the half second before it, from
  // the next key frame on.
  EXPECT_TRUE(log_.await("pontiro-tcp | Connecting to Video port: ", 2, 10s));
  EXPECT_LE(video.frames.queued_items(), 30U);
  EXPECT_TRUE(log_.await("pontiro-tcp | Audio loop ended", 1, 15s));
  feeder.reset();

  EXPECT_GT(stats_->video_queue_peak_frames.load(), 1U);
  EXPECT_LE(stats_->video_queue_peak_frames.load(), kVideoQueueFrames);
  EXPECT_LE(stats_->video_queue_peak_bytes.load(), kVideoQueueBytes);
  // Sixteen mebibytes are 83 frames: the queue was full, which counts as a drop.
  EXPECT_GE(stats_->queue_full_drops.load(), 1U);
  EXPECT_TRUE(rate.keyframe_requested->load());
}

TEST_F(MediaChannelsTest, AudioAnnouncesItsConfigurationThenSendsQueuedFramesAndFillsSilence) {
  start_tv({{"audio", {{"port", kAudioPort}}}});
  // The silence waits 300 ms here rather than 100: the television stamps what it reads, and a
  // busy machine can hold its read of the five frames back by tens of milliseconds.
  const AudioLoopTimings timings{.start_delay = 300ms, .silence_after = 300ms};
  AudioFrameSender frames = start_audio(kAudioPort, timings);
  const std::uint64_t first_pts = wall_us();
  for (std::uint64_t i = 0; i < 5; ++i) {
    frames.send(QueuedAudioFrame{.data = std::vector<std::uint8_t>(300, 0x11),
                                 .pts_us = first_pts + i * 21'333});
  }
  // 5 real frames, then silence for about a second.
  auto got = await_tv("audio_frame", [](const std::vector<Value>& e) { return e.size() >= 55; });
  ASSERT_GE(got.size(), 55U);

  EXPECT_EQ(got[0]["type"], 3);
  EXPECT_EQ(got[0]["pts"], 0);
  EXPECT_EQ(got[0]["length"], 6);
  EXPECT_EQ(got[0]["seq"], 0);
  EXPECT_EQ(got[0]["bytes"], 2);
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(got[i]["type"], 1);
    EXPECT_EQ(got[i]["length"], 304);
    EXPECT_EQ(got[i]["seq"], i);
    EXPECT_EQ(got[i]["pts"], first_pts + (i - 1) * 21'333);
  }
  // Queued before the connection: they arrive back to back behind the configuration, not
  // paced (four periods would be 85 ms).
  EXPECT_LT(got[5]["t_us"].get<double>() - got[0]["t_us"].get<double>(), 50'000);
  // Silence 300 ms after the last frame, then every 21.333 ms, timestamps 21,333 apart.
  EXPECT_GE(got[6]["t_us"].get<double>() - got[5]["t_us"].get<double>(), 200'000);
  for (std::size_t i = 6; i < got.size(); ++i) {
    EXPECT_EQ(got[i]["length"], 13);
    EXPECT_EQ(got[i]["seq"], i);
    EXPECT_EQ(got[i]["pts"].get<std::uint64_t>() - got[i - 1]["pts"].get<std::uint64_t>(), 21'333U);
  }
  const double span_ms = (got.back()["t_us"].get<double>() - got[6]["t_us"].get<double>()) / 1000.0;
  const double per_frame = span_ms / static_cast<double>(got.size() - 7);
  EXPECT_NEAR(per_frame, 21.333, 1.5);

  // A real frame after the silence never goes out before the last timestamp.
  const std::uint64_t silent_pts = tv_->events("audio_frame").back()["pts"].get<std::uint64_t>();
  const std::uint64_t far_ahead = silent_pts + 10'000'000;
  frames.send(QueuedAudioFrame{.data = std::vector<std::uint8_t>(300, 1), .pts_us = first_pts});
  frames.send(QueuedAudioFrame{.data = std::vector<std::uint8_t>(300, 2), .pts_us = far_ahead});
  auto after = await_tv("audio_frame", [](const std::vector<Value>& e) {
    return std::count_if(e.begin(), e.end(), [](const Value& f) { return f["length"] == 304; }) >=
           7;
  });
  std::vector<Value> real;
  std::copy_if(after.begin(), after.end(), std::back_inserter(real),
               [](const Value& f) { return f["length"] == 304; });
  ASSERT_EQ(real.size(), 7U);
  std::uint64_t previous = 0;
  for (const auto& f : after) {
    EXPECT_GE(f["pts"].get<std::uint64_t>(), previous) << f.dump();
    previous = f["pts"].get<std::uint64_t>();
  }
  EXPECT_GE(real[5]["pts"].get<std::uint64_t>(), silent_pts + 21'333);
  EXPECT_EQ(real[6]["pts"], far_ahead);
  EXPECT_EQ(stats_->audio_bytes_sent.load(), stats_->bytes_sent.load());
  EXPECT_EQ(
      log_.count("pontiro-tcp | Delaying audio connection by 300ms to wait for AUDIO_READY..."),
      1U);
  EXPECT_EQ(log_.count("pontiro-tcp | Audio thread connecting to 10.79.0.2:5002..."), 1U);
  EXPECT_EQ(log_.count("pontiro-tcp | Audio socket connected successfully."), 1U);
}

// A 440 Hz tone at half scale, encoded as the pipeline encodes it, through the loop and the
// television's ADTS dump into ffmpeg: about -9 dB mean.
TEST_F(MediaChannelsTest, AToneArrivesAtItsLevel) {
  gst_init(nullptr, nullptr);
  base::GstPtr<GstElement> pipeline(gst_parse_launch(
      "audiotestsrc num-buffers=150 wave=sine freq=440 volume=0.5 samplesperbuffer=1024 ! "
      "audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac bitrate=128000 ! aacparse ! "
      "audio/mpeg,mpegversion=4,stream-format=raw ! appsink name=sink sync=false",
      nullptr));
  ASSERT_NE(pipeline, nullptr);
  const auto dump = dir_.path() / "audio.aac";
  start_tv({{"audio", {{"port", kAudioPort}, {"dump", dump.string()}}}});
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // All of it is queued before the loop connects, so no silence comes between.
  std::vector<std::vector<std::uint8_t>> encoded;
  while (base::GstSamplePtr sample{
      gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), GST_SECOND)}) {
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    encoded.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  AudioFrameSender frames = start_audio(kAudioPort, {.start_delay = 200ms});
  const std::uint64_t start = wall_us();
  const std::uint64_t n = encoded.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    frames.send(QueuedAudioFrame{.data = std::move(encoded[i]),
                                 .pts_us = start + i * 1024 * 1'000'000 / 48'000});
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_GE(n, 140U);
  await_tv("audio_frame", [n](const std::vector<Value>& e) { return e.size() > n; });
  tv_->stop();

  base::ProcessSpec probe;
  probe.argv = {"ffmpeg", "-hide_banner", "-nostats",     "-i", dump.string(), "-t",
                "2.5",    "-af",          "volumedetect", "-f", "null",        "-"};
  probe.stderr_mode = base::Stdio::capture;
  probe.stdout_mode = base::Stdio::capture;
  auto done = base::run(probe, 30s);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->status.shell_code(), 0) << done->err;
  std::smatch mean;
  ASSERT_TRUE(std::regex_search(done->err, mean, std::regex(R"(mean_volume: (-?[0-9.]+) dB)")))
      << done->err;
  EXPECT_NEAR(std::stod(mean[1]), -9.0, 1.5) << done->err;
}

}  // namespace
}  // namespace velmora::direct_stream
