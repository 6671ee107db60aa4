// The receiver's video ingest at full loopback speed: the scripted phone writes 1080p60-shaped
// access units (12 Mbit/s, a ~400 KB key frame each second) through the video listener, its
// reader, the queue and the forwarder into a counting sink. Beside it, a bare Asio read loop
// on the same bytes, and the UDP clock probe's PING→PONG round trip through the control
// listener. Reports frames/s, MB/s, CPU and allocations per frame, header-to-push p99 and peak
// RSS as counters.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/resource.h>

#include "app/poison_mutex.h"
#include "receiver/forwarders.h"
#include "receiver/listeners.h"
#include "receiver/session.h"
#include "receiver/state.h"
#include "scripted_phone/media.h"

namespace {

std::atomic<std::uint64_t> allocations{0};
// The phone's thread allocates its own wire buffers; those are not the receiver's.
thread_local bool uncounted_thread = false;

}  // namespace

void* operator new(std::size_t size) {
  if (!uncounted_thread) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace velmora;
using namespace velmora::receiver;
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using std::chrono::steady_clock;

constexpr std::size_t kKeyFrameBytes = 400'000;
constexpr int kFps = 60;
// 12 Mbit/s over a second of 60 frames, one of them the key frame.
constexpr std::size_t kDeltaFrameBytes = (12'000'000 / 8 - kKeyFrameBytes) / (kFps - 1);
constexpr int kFrames = 3'000;

std::uint64_t steady_micros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now().time_since_epoch())
          .count());
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Counts pushes and, from each frame's pts (the phone's steady clock when it wrote the header),
// the delay to the push.
class CountingSink final : public ReceiverMediaSink {
public:
  SinkOutcome start_receiver_pipelines() override { return {}; }

  SinkOutcome stop_receiver_pipelines() override { return {}; }

  void set_audio_muted(bool) override {}

  std::optional<ReceiverVideoSize> read_effective_crop() override { return std::nullopt; }

  void apply_display_info(std::optional<ReceiverVideoSize>) override {}

  void push_video_frame(std::span<const std::uint8_t> frame, std::uint64_t pts, bool) override {
    delays_us[pushed] = static_cast<double>(steady_micros() - pts);
    bytes += frame.size();
    if (++pushed == kFrames) {
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    }
  }

  void push_audio_frame(std::span<const std::uint8_t>, std::uint64_t, bool) override {}

  SinkOutcome bind_present_target(NativeWindowHandle, std::int32_t, std::int32_t) override {
    return {};
  }

  SinkOutcome restart_audio_pipeline() override { return {}; }

  void set_control_link(SharedReceiverSession) override {}

  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }

  std::vector<double> delays_us = std::vector<double>(kFrames);
  std::size_t pushed = 0;
  std::uint64_t bytes = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

std::vector<std::vector<std::uint8_t>> make_payloads() {
  std::vector<std::vector<std::uint8_t>> payloads;
  for (int i = 0; i < kFps; ++i) {
    payloads.emplace_back(i == 0 ? kKeyFrameBytes : kDeltaFrameBytes, static_cast<std::uint8_t>(i));
  }
  return payloads;
}

// The phone's side on its own thread: writes kFrames frames as fast as the socket takes them,
// stamping each header with the steady clock.
void send_frames(std::uint16_t port) {
  uncounted_thread = true;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(tcp::no_delay(true));
  const auto payloads = make_payloads();
  for (int i = 0; i < kFrames; ++i) {
    const auto& payload = payloads[static_cast<std::size_t>(i % kFps)];
    asio::write(socket,
                asio::buffer(scripted_phone::video_frame_bytes(
                    steady_micros(), i % kFps == 0, static_cast<std::uint32_t>(i), payload)));
  }
  // Held open until the receiver has it all, so no disconnect races the last frames.
  std::array<char, 1> byte{};
  boost::system::error_code ignored;
  socket.read_some(asio::buffer(byte), ignored);
}

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread worker{[this] {
    io.run();
  }};

  ~Runtime() {
    work.reset();
    io.stop();
    worker.join();
  }
};

void report(benchmark::State& state,
            double seconds,
            double cpu,
            std::uint64_t allocs,
            std::uint64_t bytes,
            const std::vector<double>& delays) {
  state.counters["frames_per_s"] = kFrames / seconds;
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["cpu_us_per_frame"] = cpu * 1e6 / kFrames;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / kFrames;
  if (!delays.empty()) {
    state.counters["header_to_push_p50_us"] = percentile(delays, 0.50);
    state.counters["header_to_push_p99_us"] = percentile(delays, 0.99);
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Listener, reader, queue and forwarder into the counting sink.
void BM_ReceiverIngest(benchmark::State& state) {
  for (auto _ : state) {
    Runtime runtime;
    auto receiver_state = std::make_shared<app::PoisonMutex<ReceiverState>>();
    auto session = make_receiver_session();
    (*session->lock())->session_peer_ip = "127.0.0.1";
    auto sink = std::make_shared<CountingSink>();
    tcp::acceptor acceptor(runtime.io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    auto [events, frames] = make_media_queue<VideoChannelEvent>(runtime.io);
    const auto executor = runtime.io.get_executor();
    auto listener =
        spawn_task(executor,
                   run_video_listener(std::move(acceptor), std::move(events),
                                      ListenerContext{.state = receiver_state, .session = session}),
                   "video");
    auto forwarder = spawn_task(executor,
                                run_video_forwarder(std::move(frames), sink, receiver_state,
                                                    SessionHooks{}, ForwarderStatusFacts{}),
                                "forwarder");
    const double cpu_before = cpu_seconds();
    const auto allocs_before = allocations.load();
    const auto start = steady_clock::now();
    std::thread phone([port] { send_frames(port); });
    sink->wait();
    const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    const auto allocs = allocations.load() - allocs_before;
    listener.cancel();
    for (auto& task : (*receiver_state->lock())->connection_tasks->lock().value().operator*()) {
      task.cancel();
    }
    forwarder.cancel();
    phone.join();
    state.SetIterationTime(seconds);
    report(state, seconds, cpu, allocs, sink->bytes, sink->delays_us);
  }
}

// The same bytes read by a bare loop: header, body into one reused buffer, nothing else.
void BM_BareAsioReadLoop(benchmark::State& state) {
  for (auto _ : state) {
    Runtime runtime;
    tcp::acceptor acceptor(runtime.io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::atomic<std::uint64_t> bytes{0};
    std::vector<double> delays(kFrames);
    std::promise<void> finished;
    asio::co_spawn(
        runtime.io,
        [&]() -> asio::awaitable<void> {
          tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
          std::array<std::uint8_t, 12> header{};
          std::vector<std::uint8_t> body(kKeyFrameBytes + 4);
          for (int i = 0; i < kFrames; ++i) {
            co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
            const auto pts = velmora::receiver::decode_video_header(header);
            co_await asio::async_read(socket, asio::buffer(body.data(), pts.length),
                                      asio::use_awaitable);
            delays[static_cast<std::size_t>(i)] = static_cast<double>(steady_micros() - pts.pts_us);
            bytes += pts.length - 4;
          }
          finished.set_value();
        },
        asio::detached);
    const double cpu_before = cpu_seconds();
    const auto allocs_before = allocations.load();
    const auto start = steady_clock::now();
    std::thread phone([port] { send_frames(port); });
    finished.get_future().wait();
    const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    const auto allocs = allocations.load() - allocs_before;
    phone.join();
    state.SetIterationTime(seconds);
    report(state, seconds, cpu, allocs, bytes.load(), delays);
  }
}

// PING→PONG through the control listener's UDP socket, one probe at a time.
void BM_ClockProbeRoundTrip(benchmark::State& state) {
  Runtime runtime;
  auto receiver_state = std::make_shared<app::PoisonMutex<ReceiverState>>();
  auto session = make_receiver_session();
  tcp::acceptor acceptor(runtime.io, {asio::ip::make_address("127.0.0.1"), 0});
  udp::socket probe_socket(runtime.io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto udp_port = probe_socket.local_endpoint().port();
  auto listener = spawn_task(
      runtime.io.get_executor(),
      run_control_listener(std::move(acceptor), std::move(probe_socket), udp_port,
                           ListenerContext{.state = receiver_state, .session = session}, nullptr),
      "control");
  asio::io_context client_io;
  udp::socket client(client_io, {asio::ip::make_address("127.0.0.1"), 0});
  const udp::endpoint target{asio::ip::make_address("127.0.0.1"), udp_port};
  std::vector<double> rtts;
  std::array<char, 256> answer{};
  for (auto _ : state) {
    const auto sent = steady_clock::now();
    const std::string ping = "PING|t=" + std::to_string(steady_micros());
    client.send_to(asio::buffer(ping), target);
    client.receive(asio::buffer(answer));
    rtts.push_back(std::chrono::duration<double, std::micro>(steady_clock::now() - sent).count());
  }
  state.counters["rtt_p50_us"] = percentile(rtts, 0.50);
  state.counters["rtt_p99_us"] = percentile(rtts, 0.99);
  listener.cancel();
}

BENCHMARK(BM_ReceiverIngest)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAsioReadLoop)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockProbeRoundTrip)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
