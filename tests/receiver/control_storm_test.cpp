// The receiver's listeners and sessions under AddressSanitizer and UBSan (this program compiles
// them itself) against a stranger on the LAN for a minute: the receiver's side in a namespace
// "pc" on 10.77.0.1, the stranger and the phone in "tv" on 10.77.0.2. The stranger negotiates
// once, then connects, sends and closes on the control port from four threads, so every client
// replaces one that may be finishing. Asserted as bounds: the connections served, the process
// alive, the phone served during and after, descriptors and threads back to their start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "fakes/temp_folder.h"
#include "logging/logging.h"
#include "receiver/end_to_end_phone_media.h"
#include "receiver/listeners.h"
#include "receiver/session.h"
#include "receiver/signaling.h"
#include "receiver/state.h"
#include "receiver/stranger.h"
#include "support/netns.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;
using testing::count_proc_entries;
using testing::find_event;
using testing::json_lines;

constexpr const char* kPcAddress = "10.77.0.1";
constexpr auto kStorm = 60s;
constexpr int kRuntimeThreads = 4;

// Counts the listener's lines instead of keeping them: a minute's storm writes a great many.
class LineCounter final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::atomic<std::uint64_t> connected{0};
  std::atomic<std::uint64_t> replaced{0};

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.starts_with("Control client connected: ")) {
      connected.fetch_add(1);
    } else if (text.starts_with("[Pontiro Receiver] replacing previous control client")) {
      replaced.fetch_add(1);
    }
  }

  void flush_() override {}
};

// Frames the media channels delivered, waited for by count.
struct FrameCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t frames = 0;

  void add() {
    {
      std::lock_guard lock(mutex);
      ++frames;
    }
    changed.notify_all();
  }

  bool wait_beyond(std::uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return frames > n; });
  }

  std::uint64_t now() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

// Awaitables are named before they are awaited: GCC 12 mishandles temporaries there.
asio::awaitable<void> count_video(VideoEventReceiver events, FrameCount& count) {
  for (;;) {
    auto next = events.receive();
    auto event = co_await std::move(next);
    if (!event) {
      co_return;
    }
    if (std::holds_alternative<ReceivedMediaFrame>(*event)) {
      count.add();
    }
  }
}

asio::awaitable<void> count_audio(AudioFrameReceiver frames, FrameCount& count) {
  for (;;) {
    auto next = frames.receive();
    auto frame = co_await std::move(next);
    if (!frame) {
      co_return;
    }
    count.add();
  }
}

asio::awaitable<void> serve_negotiation(webdav::TcpListener listener, SignalingStatePtr state) {
  auto serving = run_signaling_server(std::move(listener), std::move(state));
  (void)co_await std::move(serving);
}

class ControlStormTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = velmora::testing::make_pc_and_tv();
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    net_.emplace(std::move(*made));
    auto linked = velmora::testing::add_veth_pair({&net_->pc, "lan0", "10.77.0.1/24"},
                                                  {&net_->tv, "peer0", "10.77.0.2/24"});
    ASSERT_TRUE(linked) << linked.error().text;
    media_ = testing::make_phone_media(media_dir_.path().string(), 320, 240);
    logging::install_sinks({lines_}, spdlog::level::info);
    session_closed_by_pc.store(false);
    (*state_->lock())->session = session_;
  }

  void TearDown() override {
    logging::install_sinks({}, spdlog::level::info);
    session_closed_by_pc.store(false);
  }

  // Binds the receiver's sockets inside "pc" and starts its tasks on `kRuntimeThreads` threads.
  void start_receiver_side() {
    std::optional<webdav::TcpListener> signaling;
    std::optional<tcp::acceptor> video;
    std::optional<tcp::acceptor> audio;
    std::optional<tcp::acceptor> control;
    std::optional<udp::socket> probe;
    auto bound = net_->pc.run_inside([&] {
      auto listener = webdav::TcpListener::bind(kPcAddress, 27181);
      ASSERT_TRUE(listener) << listener.error();
      signaling.emplace(std::move(*listener));
      const auto address = asio::ip::make_address(kPcAddress);
      video.emplace(io_, tcp::endpoint(address, 27183));
      audio.emplace(io_, tcp::endpoint(address, 27184));
      control.emplace(io_, tcp::endpoint(address, 27185));
      probe.emplace(io_, udp::endpoint(address, 27185));
    });
    ASSERT_TRUE(bound && signaling && probe) << (bound ? "" : bound.error());

    auto [video_tx, video_rx] = make_media_queue<VideoChannelEvent>(io_);
    auto [audio_tx, audio_rx] = make_media_queue<ReceivedMediaFrame>(io_);
    auto negotiation = std::make_shared<SignalingState>();
    negotiation->ip = kPcAddress;
    negotiation->mac = "02:00:00:00:00:01";
    negotiation->session = session_;
    negotiation->video_port = 27183;
    negotiation->audio_port = 27184;
    negotiation->control_port = 27185;
    const ListenerContext context{.state = state_, .session = session_};
    const auto executor = io_.get_executor();
    tasks_.push_back(spawn_task(executor,
                                serve_negotiation(std::move(*signaling), std::move(negotiation)),
                                "run_signaling_server"));
    tasks_.push_back(spawn_task(executor, run_video_listener(std::move(*video), video_tx, context),
                                "run_video_listener"));
    tasks_.push_back(spawn_task(executor, run_audio_listener(std::move(*audio), audio_tx, context),
                                "run_audio_listener"));
    tasks_.push_back(spawn_task(
        executor,
        run_control_listener(std::move(*control), std::move(*probe), 27185, context, nullptr),
        "run_control_listener"));
    tasks_.push_back(
        spawn_task(executor, count_video(std::move(video_rx), video_frames_), "video"));
    tasks_.push_back(
        spawn_task(executor, count_audio(std::move(audio_rx), audio_frames_), "audio"));
    for (int i = 0; i < kRuntimeThreads; ++i) {
      runtime_.emplace_back([this] {
        io_.run();
        std::lock_guard lock(ended_mutex_);
        ++ended_;
        ended_changed_.notify_all();
      });
    }
  }

  // Cancels every task the receiver's side started and lets the runtime run dry by itself;
  // false when something still holds it after `limit`.
  bool stop_receiver_side(std::chrono::milliseconds limit) {
    for (const auto& task : tasks_) {
      task.cancel();
    }
    SharedTaskList connections = (*state_->lock())->connection_tasks;
    {
      auto guard = connections->lock();
      for (const auto& task : **guard) {
        task.cancel();
      }
    }
    work_.reset();
    bool drained = false;
    {
      std::unique_lock lock(ended_mutex_);
      drained = ended_changed_.wait_for(lock, limit, [&] { return ended_ == kRuntimeThreads; });
    }
    if (!drained) {
      io_.stop();
    }
    for (auto& thread : runtime_) {
      thread.join();
    }
    tasks_.clear();
    (*connections->lock())->clear();
    (*session_->lock())->control_tx.reset();
    return drained;
  }

  base::Process start_phone(double seconds) {
    base::ProcessSpec launch = testing::captured(
        {VELMORA_SCRIPTED_PHONE, "--host", kPcAddress, "--signaling-port", "27181", "--video",
         media_.video, "--audio", media_.audio, "--seconds", std::to_string(seconds)});
    auto started = net_->tv.spawn(launch);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return std::move(*started);
  }

  std::optional<velmora::testing::PcAndTv> net_;
  velmora::testing::TempFolder media_dir_;
  testing::PhoneMedia media_;
  std::shared_ptr<LineCounter> lines_ = std::make_shared<LineCounter>();
  SharedReceiverState state_ = std::make_shared<app::PoisonMutex<ReceiverState>>();
  SharedReceiverSession session_ = make_receiver_session();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<TaskHandle> tasks_;
  std::vector<std::thread> runtime_;
  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  int ended_ = 0;
  FrameCount video_frames_;
  FrameCount audio_frames_;
};

TEST_F(ControlStormTest, StrangerStormsTheControlPortForAMinute) {
  // The runtime's reactor (epoll, its wake-up and timer descriptors) comes with its first socket
  // and stays for the runtime's life: part of the baseline.
  { tcp::socket warm(io_); }
  const std::size_t descriptors = count_proc_entries(0, "fd");
  const std::size_t threads = count_proc_entries(0, "task");
  start_receiver_side();

  // The phone streams from the stranger's address through the whole storm.
  auto phone = start_phone(std::chrono::duration<double>(kStorm).count() + 5);
  ASSERT_TRUE(video_frames_.wait_beyond(0, 30s)) << "the phone's video never came";
  const std::string answer =
      testing::post_inside(net_->tv, kPcAddress, 27181, "/cast/request", "{}");
  ASSERT_NE(answer.find(R"("status":"accept")"), std::string::npos) << answer;

  std::atomic<std::size_t> most_descriptors{0};
  const auto end = std::chrono::steady_clock::now() + kStorm;
  const std::uint64_t frames_before = video_frames_.now();
  const auto figures = testing::storm_inside(
      net_->tv, kPcAddress, 27185, testing::control_frame("PING|t=1"), 4,
      [end](std::uint64_t) { return std::chrono::steady_clock::now() < end; },
      [&](std::uint64_t n) {
        if (n % 256 == 0) {
          const std::size_t open = count_proc_entries(0, "fd");
          std::size_t most = most_descriptors.load();
          while (open > most && !most_descriptors.compare_exchange_weak(most, open)) {
          }
        }
      });
  const std::uint64_t frames_during = video_frames_.now() - frames_before;
  std::printf("storm: %llu connections (%llu refused), %llu accepted, %llu replaced, at most %zu "
              "descriptors (%zu before), %llu video frames during\n",
              static_cast<unsigned long long>(figures.connections),
              static_cast<unsigned long long>(figures.refused),
              static_cast<unsigned long long>(lines_->connected.load()),
              static_cast<unsigned long long>(lines_->replaced.load()), most_descriptors.load(),
              descriptors, static_cast<unsigned long long>(frames_during));

  EXPECT_EQ(figures.refused, 0U);
  EXPECT_GE(figures.connections, 2'000U);
  EXPECT_GE(lines_->replaced.load(), figures.connections / 2);
  // Replaced connections go at once: the open ones stay few whatever the storm's length.
  EXPECT_LE(most_descriptors.load(), descriptors + 64);
  EXPECT_GE(frames_during, 100U);
  // The connection list keeps only what may still run, not every connection the storm made.
  {
    auto connections = (*state_->lock())->connection_tasks;
    EXPECT_LE((*connections->lock())->size(), 64U);
  }

  auto streamed = phone.wait_for(60s);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status.code, 0) << streamed->err;
  const auto lines = json_lines(streamed->out);
  EXPECT_NE(find_event(lines, "hello_reply", R"({"type":"status_request"})"), nullptr);
  const auto* sent = find_event(lines, "streamed");
  ASSERT_NE(sent, nullptr) << streamed->out;
  EXPECT_FALSE((*sent)["write_failed"].get<bool>());

  // After the storm a new phone session is served from its negotiation on.
  auto after = start_phone(1).wait_for(60s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status.code, 0) << after->err;
  const auto after_lines = json_lines(after->out);
  EXPECT_NE(find_event(after_lines, "hello_reply", R"({"type":"status_request"})"), nullptr)
      << after->out;
  const auto* sent_after = find_event(after_lines, "streamed");
  ASSERT_NE(sent_after, nullptr) << after->out;
  EXPECT_FALSE((*sent_after)["write_failed"].get<bool>());

  ASSERT_TRUE(stop_receiver_side(30s)) << "a task or connection outlived its cancellation";
  EXPECT_EQ(count_proc_entries(0, "fd"), descriptors);
  EXPECT_EQ(count_proc_entries(0, "task"), threads);
}

}  // namespace
}  // namespace velmora::receiver
