#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "app/receiver_window_flags.h"
#include "fakes/captured_log.h"
#include "receiver/forwarders.h"
#include "receiver/listeners.h"
#include "receiver/session.h"
#include "receiver/session_watcher.h"
#include "receiver/support/recording_media_sink.h"
#include "scripted_phone/media.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using std::chrono::milliseconds;

constexpr auto kWait = std::chrono::seconds(10);

// Statuses the forwarder publishes, waited for by count.
class StatusLog {
public:
  void add(const records::ReceiverStatus& status) {
    {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    }
    changed_.notify_all();
  }

  std::vector<records::ReceiverStatus> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return statuses_.size() >= n; });
    return statuses_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<records::ReceiverStatus> statuses_;
};

// The receiver's channel tasks_ on a runtime of one worker: the three listeners on loopback
// ports, the video and audio forwarders into a recording sink_.
class ChannelFixture : public ::testing::Test {
protected:
  void SetUp() override {
    session_closed_by_pc.store(false);
    {
      auto record = state_->lock();
      (*record)->session = session_;
    }
    set_negotiated_peer("127.0.0.1");
    start_channels();
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // The control queue's sender lives in the session_, which outlives the runtime here.
    (*session_->lock())->control_tx.reset();
    work_.reset();
    io_.stop();
    runner_.join();
    // A handle keeps its task's strand, whose release reaches into the runtime: they go first.
    tasks_.clear();
    video_listener_ = TaskHandle();
    (*state_->lock())->connection_tasks->lock().value()->clear();
    // The tasks_' frames go with the runtime, while everything they refer to is still here.
    io_holder_.reset();
    session_closed_by_pc.store(false);
  }

  void set_negotiated_peer(std::optional<std::string> ip) {
    auto record = session_->lock();
    (*record)->session_peer_ip = std::move(ip);
    (*record)->session_id = "tavocast_dt_1";
  }

  tcp::acceptor bound_acceptor() {
    return tcp::acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
  }

  void start_channels() {
    auto video = bound_acceptor();
    auto audio = bound_acceptor();
    auto control = bound_acceptor();
    video_port_ = video.local_endpoint().port();
    audio_port_ = audio.local_endpoint().port();
    control_port_ = control.local_endpoint().port();
    udp::socket probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
    udp_port_ = probe.local_endpoint().port();
    auto [video_tx, video_rx] = make_media_queue<VideoChannelEvent>(io_);
    auto [audio_tx, audio_rx] = make_media_queue<ReceivedMediaFrame>(io_);
    const ListenerContext context{.state = state_, .session = session_};
    const auto executor = io_.get_executor();
    video_listener_ =
        spawn_task(executor, run_video_listener(std::move(video), video_tx, context), "video");
    tasks_.push_back(video_listener_);
    tasks_.push_back(
        spawn_task(executor, run_audio_listener(std::move(audio), audio_tx, context), "audio"));
    tasks_.push_back(spawn_task(
        executor,
        run_control_listener(std::move(control), std::move(probe), udp_port_, context, sink_),
        "control"));
    SessionHooks hooks;
    hooks.publish_status = [this](const records::ReceiverStatus& s) {
      statuses_.add(s);
    };
    hooks.show_receiver_window = [this]() -> asio::awaitable<std::expected<void, std::string>> {
      windows_shown_.fetch_add(1);
      co_return std::expected<void, std::string>{};
    };
    const ForwarderStatusFacts facts{
        .bind_ip = "127.0.0.1", .signaling_port = 27181, .ssid = std::nullopt};
    tasks_.push_back(spawn_task(
        executor, run_video_forwarder(std::move(video_rx), sink_, state_, hooks, facts), "vf"));
    tasks_.push_back(
        spawn_task(executor, run_audio_frame_forwarder(std::move(audio_rx), sink_), "af"));
  }

  // A connection to `port` from `source` (any address of 127.0.0.0/8).
  tcp::socket connect(std::uint16_t port, const char* source = "127.0.0.1") {
    tcp::socket socket(client_io_);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(source), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
  }

  // True when the receiver closed the connection; false when it stayed open for 10 s.
  static bool closed_by_receiver(tcp::socket& socket) {
    std::array<char, 1> byte{};
    boost::system::error_code error;
    socket.read_some(asio::buffer(byte), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

  static std::string read_control_frame(tcp::socket& socket) {
    std::array<std::uint8_t, 4> length{};
    asio::read(socket, asio::buffer(length));
    std::string text((std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                         (std::size_t{length[2]} << 8) | length[3],
                     '\0');
    asio::read(socket, asio::buffer(text));
    return text;
  }

  static void send_video(tcp::socket& socket, std::uint64_t pts, bool key) {
    asio::write(socket, asio::buffer(scripted_phone::video_frame_bytes(
                            pts, key, 1, std::vector<std::uint8_t>{0, 0, 0, 1, 9})));
  }

  std::string greeting() const {
    return "HELLO|role=tv|transport=tcp_multi_port|control=" + std::to_string(udp_port_);
  }

  std::optional<asio::io_context> io_holder_{std::in_place};
  asio::io_context& io_ = *io_holder_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::io_context client_io_;
  std::thread runner_;
  SharedReceiverState state_ = std::make_shared<app::PoisonMutex<ReceiverState>>();
  SharedReceiverSession session_ = make_receiver_session();
  std::shared_ptr<testing::RecordingMediaSink> sink_ =
      std::make_shared<testing::RecordingMediaSink>();
  StatusLog statuses_;
  std::atomic<int> windows_shown_{0};
  std::vector<TaskHandle> tasks_;
  TaskHandle video_listener_;
  std::uint16_t video_port_ = 0;
  std::uint16_t audio_port_ = 0;
  std::uint16_t control_port_ = 0;
  std::uint16_t udp_port_ = 0;
};

// Media and control connections from anywhere but the negotiated phone, or before any
// negotiation, are closed at once; the clock probe answers everyone.
TEST_F(ChannelFixture, PeerCheckRefusesAllButTheNegotiatedPhone) {
  struct Case {
    std::optional<std::string> negotiated;
    const char* source;
    bool accepted;
  };

  const Case cases[] = {
      {std::nullopt, "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.2", "127.0.0.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " against " + c.negotiated.value_or("nothing"));
    velmora::testing::CapturedLog log;
    set_negotiated_peer(c.negotiated);
    auto video = connect(video_port_, c.source);
    auto audio = connect(audio_port_, c.source);
    auto control = connect(control_port_, c.source);
    if (c.accepted) {
      EXPECT_EQ(read_control_frame(control), greeting());
      send_video(video, 10, true);
      ASSERT_TRUE(sink_->wait_for("push_video_frame", 1));
      EXPECT_EQ(log.count_containing("Video client connected: " + std::string(c.source)), 1U);
      EXPECT_EQ(log.count_containing("Audio client connected: " + std::string(c.source)), 1U);
      EXPECT_EQ(log.count_containing("Control client connected: " + std::string(c.source)), 1U);
    } else {
      const std::pair<const char*, tcp::socket*> sockets[] = {
          {"Video", &video}, {"Audio", &audio}, {"Control", &control}};
      for (const auto& [channel, socket] : sockets) {
        EXPECT_TRUE(closed_by_receiver(*socket)) << channel;
        const std::string line = std::string(channel) +
                                 " client rejected (not the negotiated phone): " + c.source + ":" +
                                 std::to_string(socket->local_endpoint().port());
        EXPECT_EQ(log.count_containing(line), 1U) << line;
      }
      EXPECT_EQ(log.count_containing("client connected"), 0U);
    }

    udp::socket probe(client_io_, {asio::ip::make_address(c.source), 0});
    const std::string ping = "PING|t=42";
    probe.send_to(asio::buffer(ping), {asio::ip::make_address("127.0.0.1"), udp_port_});
    std::array<char, 256> answer{};
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(probe.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::size_t got = probe.receive(asio::buffer(answer));
    EXPECT_TRUE(std::string(answer.data(), got).starts_with("PONG|t=42|pt=1"));
  }
}

// After the computer hung up, video and audio are refused until a negotiation clears the flag;
// control connections are still served.
TEST_F(ChannelFixture, HangUpRefusesMediaUntilTheNextNegotiation) {
  velmora::testing::CapturedLog log;
  session_closed_by_pc.store(true);
  auto video = connect(video_port_);
  auto audio = connect(audio_port_);
  auto control = connect(control_port_);
  EXPECT_TRUE(closed_by_receiver(video));
  EXPECT_TRUE(closed_by_receiver(audio));
  EXPECT_EQ(read_control_frame(control), greeting());
  EXPECT_EQ(log.count_containing("info|Video client rejected (session closed by PC): 127.0.0.1:"),
            1U);
  EXPECT_EQ(log.count_containing("info|Audio client rejected (session closed by PC): 127.0.0.1:"),
            1U);

  session_closed_by_pc.store(false);
  auto again = connect(video_port_);
  send_video(again, 5, false);
  ASSERT_TRUE(sink_->wait_for("push_video_frame", 1));
}

// The latest video connection wins; once a stop has replaced the connection list, the next one
// replaces nothing.
TEST_F(ChannelFixture, LatestVideoConnectionWinsWithinOneList) {
  velmora::testing::CapturedLog log;
  auto first = connect(video_port_);
  send_video(first, 1, true);
  ASSERT_TRUE(sink_->wait_for("push_video_frame", 1));
  auto second = connect(video_port_);
  EXPECT_TRUE(closed_by_receiver(first));
  EXPECT_EQ(
      log.count_containing("[Pontiro Receiver] replacing previous video client (latest wins)"), 1U);
  send_video(second, 2, false);
  ASSERT_TRUE(sink_->wait_for("push_video_frame", 2));
  // Connected twice in a row: no "gone" between them, the pipeline started for each.
  auto seen = statuses_.wait_for(2);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].phase, "connected");
  EXPECT_EQ(seen[1].phase, "connected");
  EXPECT_EQ(seen[1].label, "手机已连接 · 127.0.0.1");
  EXPECT_EQ(sink_->count("start_receiver_pipelines"), 2U);

  {
    auto record = state_->lock();
    (*record)->connection_tasks = std::make_shared<TaskList>();
  }
  auto third = connect(video_port_);
  send_video(third, 3, false);
  send_video(second, 4, false);
  ASSERT_TRUE(sink_->wait_for("push_video_frame", 4));
  EXPECT_EQ(log.count_containing("replacing previous video client"), 1U);
  auto record = state_->lock();
  EXPECT_EQ((*record)->connection_tasks->lock().value()->size(), 1U);
}

// A cancelled listener leaves its connections running; the reader's own end of a connection
// publishes "listening" and clears the window flag.
TEST_F(ChannelFixture, CancelledListenerLeavesConnectionsRunning) {
  auto phone = connect(video_port_);
  send_video(phone, 1, true);
  ASSERT_TRUE(sink_->wait_for("push_video_frame", 1));
  video_listener_.cancel();
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!video_listener_.is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(video_listener_.is_finished());
  send_video(phone, 2, false);
  ASSERT_TRUE(sink_->wait_for("push_video_frame", 2));
  const auto frames = sink_->calls();
  std::vector<std::pair<std::uint64_t, bool>> pushed;
  for (const auto& call : frames) {
    if (call.operation == "push_video_frame") {
      pushed.emplace_back(call.pts_us, call.flag);
    }
  }
  EXPECT_EQ(pushed, (std::vector<std::pair<std::uint64_t, bool>>{{1, true}, {2, false}}));

  app::receiver_hidden_by_user.store(true);
  phone.close();
  auto seen = statuses_.wait_for(2);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].phase, "listening");
  EXPECT_EQ(seen[1].label, "等待手机连接 · 127.0.0.1");
  EXPECT_FALSE(seen[1].connected);
  EXPECT_EQ(seen[1].signaling_port, 27181);
  EXPECT_FALSE(app::receiver_hidden_by_user.load());
  EXPECT_EQ(windows_shown_.load(), 1);
}

}  // namespace
}  // namespace velmora::receiver
