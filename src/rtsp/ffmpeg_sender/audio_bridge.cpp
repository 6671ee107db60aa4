// The bridge thread opens the capture, connects to ffmpeg, starts the writer, says it is ready,
// then drains packets into a byte FIFO that is cut into whole chunks for the writer queue.
// The starting caller waits for that readiness through a one-message channel.
#include "rtsp/ffmpeg_sender/audio_bridge.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "logging/logging.h"
#include "records/json/value.h"
#include "rtsp/debug_hook.h"
#include "rtsp/ffmpeg_sender/tcp_writer.h"

namespace velmora::rtsp {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadyLimit{8000};
constexpr milliseconds kIdleWait{120};
constexpr std::uint64_t kMinChunkFrames = 256;
constexpr std::uint32_t kMinRate = 8000;

void report(std::string_view step, std::string_view message, const json::Value& data) {
  send_debug_report("pre-fix", "A", "windows_wasapi_loopback:" + std::string(step), message, data);
}

struct Ready {};

// Room for one message; offering never waits, and a full or closed channel drops the offer.
class ReadinessChannel {
public:
  using Message = std::variant<Ready, std::string>;

  void offer(Message message) {
    {
      std::lock_guard lock(mutex_);
      if (message_ || closed_ || abandoned_) {
        return;
      }
      message_ = std::move(message);
    }
    changed_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // A message, nothing when the sender closed without one; `timed_out` at the limit.
  std::optional<Message> receive(milliseconds limit, bool& timed_out) {
    std::unique_lock lock(mutex_);
    timed_out = !changed_.wait_for(lock, limit, [this] { return message_ || closed_; });
    if (timed_out) {
      abandoned_ = true;
      return std::nullopt;
    }
    if (message_) {
      return std::exchange(message_, std::nullopt);
    }
    return std::nullopt;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Message> message_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// The bridge's last failure text: the same guarded slot as the writer's.
using StatusSlot = WriterErrorSlot;

struct Stats {
  std::uint64_t packets = 0;
  std::uint64_t silent_packets = 0;
  std::uint64_t discontinuity_packets = 0;
  std::uint64_t frames = 0;
  std::uint64_t captured_bytes = 0;
  std::uint64_t writes = 0;
  std::uint64_t dropped_chunks = 0;
  std::uint64_t idle_waits = 0;
  std::uint64_t max_queue_bytes = 0;
  std::uint64_t max_pending_chunks = 0;
  Clock::time_point window_start = Clock::now();
};

class BridgeBody {
public:
  BridgeBody(const LoopbackAudioBridgeConfig& config,
             StopFlag stop_flag,
             std::shared_ptr<ReadinessChannel> readiness,
             audio_loopback::LoopbackCaptureOpener open_capture)
      : config_(config), stop_flag_(std::move(stop_flag)), readiness_(std::move(readiness)),
        open_capture_(std::move(open_capture)), rate_(std::max(config.sample_rate, kMinRate)),
        channels_(std::max<std::uint8_t>(config.channels, 1)), frame_bytes_(channels_ * 4U),
        chunk_bytes_(std::max(config.chunk_frames, kMinChunkFrames) * frame_bytes_) {}

  std::expected<void, std::string> run() {
    log_wasapi_info("[Windows WASAPI] starting native loopback bridge tcp=127.0.0.1:" +
                    std::to_string(config_.tcp_port) +
                    " sample_rate=" + std::to_string(config_.sample_rate) +
                    " channels=" + std::to_string(config_.channels) +
                    " chunk_frames=" + std::to_string(config_.chunk_frames));
    report("start_windows_loopback_audio_bridge", "[DEBUG] Windows WASAPI bridge bootstrap",
           json::Value{{"tcp_port", config_.tcp_port},
                       {"sample_rate", config_.sample_rate},
                       {"channels", config_.channels},
                       {"chunk_frames", config_.chunk_frames}});
    auto capture = open_capture_(rate_, channels_, *stop_flag_);
    if (!capture) {
      return std::unexpected(capture.error());
    }
    capture_ = std::move(*capture);
    const std::uint64_t buffer_frames = capture_->buffer_frame_count();
    fifo_.reserve(std::max<std::uint64_t>(2 * buffer_frames + config_.chunk_frames, 4096) *
                  frame_bytes_);

    auto socket = connect_tcp_writer(config_.tcp_port, *stop_flag_);
    if (!socket) {
      return std::unexpected(socket.error());
    }
    log_wasapi_info("[Windows WASAPI] connected to ffmpeg audio tcp input tcp://127.0.0.1:" +
                    std::to_string(config_.tcp_port));
    report("connect_tcp_writer", "[DEBUG] Windows WASAPI bridge connected to ffmpeg tcp input",
           json::Value{{"tcp_port", config_.tcp_port},
                       {"chunk_bytes", chunk_bytes_},
                       {"buffer_frame_count", buffer_frames}});
    if (auto started = capture_->start(); !started) {
      socket->close();
      return std::unexpected(started.error());
    }
    log_wasapi_info("[Windows WASAPI] native loopback stream started");

    writer_parts_ = WriterParts{.queue = std::make_shared<WriterQueue>(),
                                .error = std::make_shared<WriterErrorSlot>(),
                                .stop_flag = stop_flag_,
                                .tcp_port = config_.tcp_port};
    auto writer = start_writer_thread(writer_parts_, std::move(*socket));
    if (!writer) {
      return std::unexpected(writer.error());
    }
    writer_ = std::move(*writer);
    report("start_stream", "[DEBUG] Windows WASAPI loopback stream started",
           json::Value{{"tcp_port", config_.tcp_port}});
    readiness_->offer(Ready{});

    read_buffer_.assign(
        std::max({config_.chunk_frames, buffer_frames, kMinChunkFrames}) * frame_bytes_, 0);
    stats_ = Stats{};
    auto captured = read_from_device();
    if (!captured) {
      // The writer drains what is queued and closes, so ffmpeg sees its audio input end.
      stop_flag_->store(true);
      writer_parts_.queue->wake_all();
      writer_.join();
      return captured;
    }
    return stop_sequence();
  }

private:
  std::expected<void, std::string> read_from_device() {
    for (;;) {
      if (stop_flag_->load()) {
        return {};
      }
      if (auto failed = writer_parts_.error->get()) {
        return std::unexpected(*failed);
      }
      bool handled = false;
      for (;;) {
        auto next = capture_->next_packet_bytes();
        if (!next) {
          return std::unexpected(next.error());
        }
        if (*next == 0) {
          break;
        }
        if (read_buffer_.size() < *next) {
          read_buffer_.resize(*next, 0);
        }
        auto packet = capture_->read_packet(std::span(read_buffer_.data(), *next));
        if (!packet) {
          return std::unexpected(packet.error());
        }
        handled = true;
        take_packet(*packet);
      }
      if (!handled) {
        ++stats_.idle_waits;
        capture_->wait(kIdleWait);
      }
      close_window_if_due();
    }
  }

  void take_packet(const audio_loopback::CapturedPacket& packet) {
    if (packet.bytes == 0) {
      return;
    }
    const std::uint64_t frames = packet.bytes / frame_bytes_;
    ++stats_.packets;
    stats_.frames += frames;
    stats_.captured_bytes += packet.bytes;
    stats_.silent_packets += packet.silent ? 1 : 0;
    stats_.discontinuity_packets += packet.discontinuity ? 1 : 0;
    // A hole carries only its length: whatever the buffer holds is not sound.
    if (packet.silent) {
      fifo_.insert(fifo_.end(), packet.bytes, std::uint8_t{0});
    } else {
      fifo_.insert(fifo_.end(), read_buffer_.begin(),
                   read_buffer_.begin() + static_cast<std::ptrdiff_t>(packet.bytes));
    }
    if (!first_packet_logged_) {
      first_packet_logged_ = true;
      log_wasapi_info("[Windows WASAPI] first loopback samples captured: queued_bytes=" +
                      std::to_string(fifo_.size()) +
                      " silent=" + (packet.silent ? "true" : "false") +
                      " frames_read=" + std::to_string(frames));
      report("read_from_device", "[DEBUG] Windows WASAPI captured first loopback samples",
             json::Value{{"queued_bytes", fifo_.size()},
                         {"chunk_bytes", chunk_bytes_},
                         {"frames_read", frames},
                         {"silent", packet.silent},
                         {"timestamp_error", packet.timestamp_error},
                         {"data_discontinuity", packet.discontinuity}});
    }
    stats_.max_queue_bytes = std::max<std::uint64_t>(stats_.max_queue_bytes, fifo_.size());
    std::size_t taken = 0;
    while (fifo_.size() - taken >= chunk_bytes_) {
      const auto begin = fifo_.begin() + static_cast<std::ptrdiff_t>(taken);
      Chunk chunk(begin, begin + static_cast<std::ptrdiff_t>(chunk_bytes_));
      taken += chunk_bytes_;
      const auto handover = writer_parts_.queue->push(std::move(chunk));
      stats_.dropped_chunks += handover.dropped_oldest ? 1 : 0;
      ++stats_.writes;
      stats_.max_pending_chunks =
          std::max<std::uint64_t>(stats_.max_pending_chunks, handover.length);
      if (!first_chunk_logged_) {
        first_chunk_logged_ = true;
        log_wasapi_info("[Windows WASAPI] wrote first PCM chunk into ffmpeg audio tcp input: "
                        "chunk_bytes=" +
                        std::to_string(chunk_bytes_));
        report("write_all", "[DEBUG] Windows WASAPI wrote first PCM chunk into ffmpeg",
               json::Value{{"chunk_bytes", chunk_bytes_}, {"tcp_port", config_.tcp_port}});
      }
    }
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  void close_window_if_due() {
    const auto now = Clock::now();
    if (now - stats_.window_start < std::chrono::seconds(1)) {
      return;
    }
    const std::uint64_t window_ms =
        std::chrono::duration_cast<milliseconds>(now - stats_.window_start).count();
    const std::uint64_t queued_bytes = fifo_.size();
    const std::uint64_t queued_chunks = writer_parts_.queue->count();
    const std::pair<const char*, std::uint64_t> values[] = {
        {"packets", stats_.packets},
        {"silent_packets", stats_.silent_packets},
        {"discontinuity_packets", stats_.discontinuity_packets},
        {"frames", stats_.frames},
        {"captured_bytes", stats_.captured_bytes},
        {"queued_bytes", queued_bytes},
        {"max_queue_bytes", stats_.max_queue_bytes},
        {"queued_chunks", queued_chunks},
        {"max_pending_chunks", stats_.max_pending_chunks},
        {"writes", stats_.writes},
        {"dropped_chunks", stats_.dropped_chunks},
        {"idle_waits", stats_.idle_waits},
    };
    std::string line = "[Windows WASAPI Stats] window_ms=" + std::to_string(window_ms);
    json::Value data{
        {"window_ms", window_ms}, {"chunk_bytes", chunk_bytes_}, {"tcp_port", config_.tcp_port}};
    for (const auto& [name, value] : values) {
      line += std::string(" ") + name + "=" + std::to_string(value);
      data[name] = value;
    }
    log_wasapi_info(line);
    if (stats_.dropped_chunks > 0 || queued_chunks > 5 || queued_bytes >= 4 * chunk_bytes_) {
      report("stats", "[DEBUG] Windows WASAPI bridge stats window", data);
    }
    stats_ = Stats{};
    stats_.window_start = now;
    stats_.max_queue_bytes = queued_bytes;
    stats_.max_pending_chunks = queued_chunks;
  }

  std::expected<void, std::string> stop_sequence() {
    capture_->stop();
    stop_flag_->store(true);
    writer_parts_.queue->wake_all();
    if (writer_.join()) {
      return std::unexpected(std::string("Windows WASAPI writer thread panicked"));
    }
    if (auto failed = writer_parts_.error->get()) {
      return std::unexpected(*failed);
    }
    log_wasapi_info("[Windows WASAPI] native loopback bridge stopped");
    return {};
  }

  LoopbackAudioBridgeConfig config_;
  StopFlag stop_flag_;
  std::shared_ptr<ReadinessChannel> readiness_;
  audio_loopback::LoopbackCaptureOpener open_capture_;
  std::uint32_t rate_;
  std::uint8_t channels_;
  std::uint64_t frame_bytes_;
  std::uint64_t chunk_bytes_;
  audio_loopback::LoopbackCapturePtr capture_;
  WriterParts writer_parts_;
  FaultAwareThread writer_;
  std::vector<std::uint8_t> fifo_;
  std::vector<std::uint8_t> read_buffer_;
  Stats stats_;
  bool first_packet_logged_ = false;
  bool first_chunk_logged_ = false;
};

class Bridge final : public RunningLoopbackAudioBridge {
public:
  Bridge(StopFlag stop_flag, std::shared_ptr<StatusSlot> status, FaultAwareThread thread)
      : stop_flag_(std::move(stop_flag)), status_(std::move(status)), thread_(std::move(thread)) {}

  ~Bridge() override { (void)stop(); }

  std::expected<void, std::string> stop() override {
    stop_flag_->store(true);
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable() && thread_.join()) {
      return std::unexpected(std::string("Windows system audio bridge thread panicked"));
    }
    return {};
  }

  std::optional<std::string> status() override { return status_->get(); }

  bool stop_requested() const override { return stop_flag_->load(); }

private:
  StopFlag stop_flag_;
  std::shared_ptr<StatusSlot> status_;
  std::mutex join_mutex_;
  FaultAwareThread thread_;
};

}  // namespace

std::expected<std::shared_ptr<RunningLoopbackAudioBridge>, std::string>
start_windows_loopback_audio_bridge(const LoopbackAudioBridgeConfig& config,
                                    audio_loopback::LoopbackCaptureOpener open_capture) {
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<StatusSlot>();
  auto readiness = std::make_shared<ReadinessChannel>();
  auto thread = FaultAwareThread::start("wasapi-loopback", [config, stop_flag, status, readiness,
                                                            open_capture =
                                                                std::move(open_capture)]() mutable {
    // Closed on every way out, an internal fault included, so the starter never waits on
    // a thread that is gone.
    struct CloseOnExit {
      ReadinessChannel& channel;
      ~CloseOnExit() { channel.close(); }
    } closer{*readiness};
    BridgeBody body(config, stop_flag, readiness, std::move(open_capture));
    auto ran = body.run();
    if (!ran) {
      const std::string& text = ran.error();
      log_wasapi_info("[Windows WASAPI] native loopback bridge failed: " + text);
      report("run_result", "[DEBUG] Windows WASAPI bridge failed", json::Value{{"error", text}});
      status->set(text);
      readiness->offer(text);
    }
  });
  if (!thread) {
    return std::unexpected("Failed to spawn Windows system audio bridge thread: " + thread.error());
  }
  bool timed_out = false;
  auto message = readiness->receive(kReadyLimit, timed_out);
  if (timed_out) {
    stop_flag->store(true);
    thread->join();
    return std::unexpected("Windows system audio bridge did not become ready within " +
                           std::to_string(kReadyLimit.count()) + " ms");
  }
  if (!message) {
    std::string text = status->get().value_or(
        "Windows system audio bridge thread exited before reporting startup result");
    thread->join();
    return std::unexpected(std::move(text));
  }
  if (auto* failed = std::get_if<std::string>(&*message)) {
    stop_flag->store(true);
    thread->join();
    return std::unexpected(std::move(*failed));
  }
  return std::make_shared<Bridge>(stop_flag, status, std::move(*thread));
}

}  // namespace velmora::rtsp
