// The scripted phone program against the receiver's protocol side assembled in this process:
// the signaling server, the three channel listeners, the session_ watcher and the forwarders,
// with a recording sink_ in place of the decode pipeline. The phone's H.264 and AAC are made by
// gst-launch-1.0 when the test starts.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "receiver/end_to_end_phone_media.h"
#include "receiver/forwarders.h"
#include "receiver/listeners.h"
#include "receiver/session.h"
#include "receiver/session_watcher.h"
#include "receiver/signaling.h"
#include "receiver/support/recording_media_sink.h"
#include "scripted_phone/media.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

constexpr int kFps = 30;

using testing::captured;
using testing::json_lines;
using testing::PhoneMedia;

const PhoneMedia& phone_media() {
  static const velmora::testing::TempFolder folder;
  static const PhoneMedia media = testing::make_phone_media(folder.path().string(), 320, 240);
  return media;
}

class PhoneEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    session_closed_by_pc.store(false);
    (*state_->lock())->session = session_;
    auto signaling = webdav::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(signaling) << signaling.error();
    signaling_port_ = *signaling->local_port();
    tcp::acceptor video(io_, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::acceptor audio(io_, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::acceptor control(io_, {asio::ip::make_address("127.0.0.1"), 0});
    udp::socket probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
    video_port_ = video.local_endpoint().port();
    udp_port_ = probe.local_endpoint().port();
    auto [announce, announcements] = make_announcement_queue();
    auto signaling_state = std::make_shared<SignalingState>(
        SignalingState{.ip = "127.0.0.1",
                       .mac = "02:00:00:00:00:01",
                       .session_announcements = announce,
                       .session = session_,
                       .video_port = video_port_,
                       .audio_port = audio.local_endpoint().port(),
                       .control_port = control.local_endpoint().port(),
                       .now_micros = {}});
    expected_ports_ = {signaling_state->video_port, signaling_state->audio_port,
                       signaling_state->control_port};
    auto [video_tx, video_rx] = make_media_queue<VideoChannelEvent>(io_);
    auto [audio_tx, audio_rx] = make_media_queue<ReceivedMediaFrame>(io_);
    const ListenerContext context{.state = state_, .session = session_};
    SessionHooks hooks;
    hooks.publish_status = [](const records::ReceiverStatus&) {
    };
    const auto ex = io_.get_executor();
    auto serve = [](webdav::TcpListener listener,
                    SignalingStatePtr shared) -> asio::awaitable<void> {
      auto served = run_signaling_server(std::move(listener), std::move(shared));
      (void)co_await std::move(served);
    };
    tasks_ = {
        spawn_task(ex, serve(std::move(*signaling), signaling_state), "signaling"),
        spawn_task(ex, run_video_listener(std::move(video), video_tx, context), "video"),
        spawn_task(ex, run_audio_listener(std::move(audio), audio_tx, context), "audio"),
        spawn_task(
            ex,
            run_control_listener(std::move(control), std::move(probe), udp_port_, context, sink_),
            "control"),
        spawn_task(ex, watch_phone_sessions(std::move(announcements), sink_, state_, hooks),
                   "sessions"),
        spawn_task(ex,
                   run_video_forwarder(std::move(video_rx), sink_, state_, hooks,
                                       ForwarderStatusFacts{.bind_ip = "127.0.0.1",
                                                            .signaling_port = signaling_port_,
                                                            .ssid = std::nullopt}),
                   "video forwarder"),
        spawn_task(ex, run_audio_frame_forwarder(std::move(audio_rx), sink_), "audio forwarder"),
    };
    for (auto& worker : workers_) {
      worker = std::thread([this] { io_.run(); });
    }
  }

  void TearDown() override {
    // Every task ends at its own pace before the runtime goes: a wait the runtime abandons
    // leaves its queue in a state a later send would trip over.
    std::vector<TaskHandle> all = tasks_;
    for (const auto& task : *(*state_->lock())->connection_tasks->lock().value()) {
      all.push_back(task);
    }
    for (const auto& task : all) {
      task.cancel();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const auto& task : all) {
      while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    (*session_->lock())->control_tx.reset();
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) {
      worker.join();
    }
    // A handle keeps its task's strand, whose release reaches into the runtime: they go first.
    all.clear();
    tasks_.clear();
    (*state_->lock())->connection_tasks->lock().value()->clear();
    io_holder_.reset();
  }

  base::Finished run_phone(std::vector<std::string> extra) {
    const PhoneMedia& media = phone_media();
    std::vector<std::string> argv = {VELMORA_SCRIPTED_PHONE,
                                     "--signaling-port",
                                     std::to_string(signaling_port_),
                                     "--video",
                                     media.video,
                                     "--audio",
                                     media.audio,
                                     "--fps",
                                     std::to_string(kFps)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto finished = base::run(captured(argv), std::chrono::seconds(60));
    EXPECT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status.code, 0) << finished->err;
    return *finished;
  }

  std::optional<asio::io_context> io_holder_{std::in_place};
  asio::io_context& io_ = *io_holder_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::array<std::thread, 2> workers_;
  SharedReceiverState state_ = std::make_shared<app::PoisonMutex<ReceiverState>>();
  SharedReceiverSession session_ = make_receiver_session();
  std::shared_ptr<testing::RecordingMediaSink> sink_ =
      std::make_shared<testing::RecordingMediaSink>();
  std::vector<TaskHandle> tasks_;
  std::uint16_t signaling_port_ = 0;
  std::uint16_t video_port_ = 0;
  std::uint16_t udp_port_ = 0;
  std::array<std::uint16_t, 3> expected_ports_{};
};

// The phone negotiates, is greeted first, authenticates and streams; every access unit and AAC
// frame reaches the sink_ in order with its pts and flag.
TEST_F(PhoneEndToEnd, NegotiatesAuthenticatesAndStreamsInOrder) {
  velmora::testing::CapturedLog log;
  const auto finished = run_phone({"--seconds", "10"});
  const auto lines = json_lines(finished.out);
  ASSERT_GE(lines.size(), 4U) << finished.out;

  ASSERT_EQ(lines[0]["event"], "negotiated");
  const std::string session_id = lines[0]["sessionId"];
  const std::string expected_body =
      R"({"ports":{"audio":)" + std::to_string(expected_ports_[1]) + R"(,"control":)" +
      std::to_string(expected_ports_[2]) + R"(,"video":)" + std::to_string(expected_ports_[0]) +
      R"(},"proto":{"features":["video_h264","audio_aac","touch","key_nav","key_enter","text_set"],)"
      R"("minVersion":1,"version":1},"protocolVersion":1,"sessionId":")" +
      session_id +
      R"(","status":"accept","tvInfo":{"ip":"127.0.0.1","mac":"02:00:00:00:00:01",)"
      R"("network":"wifi","sdkInt":30,"versionRelease":"11"},"video":{"bitrateMode":"cbr",)"
      R"("maxBitrateKbps":12000,"maxTier":3,"targetFps":60}})";
  EXPECT_EQ(lines[0]["body"], expected_body);
  EXPECT_TRUE(session_id.starts_with("tavocast_dt_"));

  EXPECT_EQ(lines[1]["event"], "greeting");
  EXPECT_EQ(lines[1]["text"],
            "HELLO|role=tv|transport=tcp_multi_port|control=" + std::to_string(udp_port_));
  EXPECT_EQ(lines[2]["event"], "hello_reply");
  EXPECT_EQ(lines[2]["text"], R"({"type":"status_request"})");
  const auto& streamed = lines.back();
  ASSERT_EQ(streamed["event"], "streamed");
  EXPECT_FALSE(streamed["write_failed"].get<bool>());
  const std::uint64_t video_sent = streamed["video"];
  const std::uint64_t audio_sent = streamed["audio"];
  EXPECT_GE(video_sent, 290U);

  ASSERT_TRUE(sink_->wait_for("push_video_frame", video_sent));
  ASSERT_TRUE(sink_->wait_for("push_audio_frame", audio_sent + 1));
  const auto media = scripted_phone::read_file_bytes(phone_media().video);
  ASSERT_TRUE(media);
  const auto units = scripted_phone::split_access_units(*media);
  ASSERT_EQ(units.size(), 60U);
  std::uint64_t video_index = 0;
  bool audio_config_first = false;
  std::uint64_t audio_seen = 0;
  for (const auto& call : sink_->calls()) {
    if (call.operation == "push_video_frame") {
      SCOPED_TRACE(video_index);
      const auto& unit = units[video_index % units.size()];
      EXPECT_EQ(call.pts_us, video_index * 1'000'000 / kFps);
      EXPECT_EQ(call.flag, unit.keyframe);
      EXPECT_EQ(call.bytes, unit.bytes);
      ++video_index;
    } else if (call.operation == "push_audio_frame") {
      if (audio_seen++ == 0) {
        audio_config_first = call.flag && call.bytes.size() == 2;
      } else {
        EXPECT_FALSE(call.flag);
      }
    }
  }
  EXPECT_EQ(video_index, video_sent);
  EXPECT_TRUE(audio_config_first);
  EXPECT_TRUE(units.front().keyframe);

  // Started by the session_ watcher for the negotiation and again by the video connection.
  EXPECT_EQ(sink_->count("start_receiver_pipelines"), 2U);
  EXPECT_EQ(log.count_containing("info|New session started: " + session_id), 1U);
  EXPECT_EQ(log.count_containing("[Pontiro Receiver] AAC config received: 2 bytes"), 1U);
}

// A phone from another address can neither stream nor take over the control channel while a
// negotiated phone holds the session_.
TEST_F(PhoneEndToEnd, AnotherAddressIsRefused) {
  velmora::testing::CapturedLog log;
  run_phone({"--seconds", "1"});
  auto intruder = base::run(
      captured({VELMORA_SCRIPTED_PHONE, "--video-port", std::to_string(video_port_), "--source-ip",
                "127.0.0.2", "--seconds", "2", "--video", phone_media().video}),
      std::chrono::seconds(30));
  ASSERT_TRUE(intruder);
  EXPECT_NE(intruder->out.find(R"("write_failed":true)"), std::string::npos) << intruder->out;
  EXPECT_EQ(log.count_containing("warning|Video client rejected (not the negotiated phone): "
                                 "127.0.0.2:"),
            1U);
}

}  // namespace
}  // namespace velmora::receiver
