// The record stream runs on a mainloop driven by hand on the bridge thread, so every libpulse
// object is made, used and freed on that one thread, as the Core Audio objects are on Windows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <pulse/pulseaudio.h>

#include "platform/audio_loopback/detail/pulse_loop.h"
#include "platform/audio_loopback/loopback_capture.h"

namespace velmora::audio_loopback {

namespace {

using detail::Clock;
using detail::ContextClose;
using detail::MainloopFree;
using detail::OperationUnref;

// Each set-up step waits this long for the server at most.
constexpr std::chrono::seconds kStepLimit{3};
// The fragment asked for: 10 ms, the chunk the sender hands on.
constexpr std::uint32_t kFragmentsPerSecond = 100;

constexpr std::string_view kConnectPrefix = "Failed to create WASAPI device enumerator: ";
constexpr std::string_view kSinkPrefix =
    "Failed to resolve default render device for WASAPI loopback: ";
constexpr std::string_view kStreamPrefix =
    "Failed to open IAudioClient for default render device: ";
constexpr std::string_view kRecordPrefix = "Failed to initialize WASAPI loopback client: ";
constexpr std::string_view kBufferPrefix = "Failed to read WASAPI buffer size: ";
constexpr std::string_view kStartPrefix = "Failed to start WASAPI loopback stream: ";
constexpr std::string_view kSizePrefix = "Failed to query WASAPI next packet size: ";
constexpr std::string_view kReadPrefix = "Failed to read WASAPI loopback samples: ";

struct StreamClose {
  void operator()(pa_stream* stream) const {
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

std::string failure(std::string_view prefix, std::string_view reason) {
  return std::string(prefix) + std::string(reason);
}

std::string context_error(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

class PulseLoopback final : public LoopbackCapture {
public:
  static std::expected<LoopbackCapturePtr, std::string>
  create(std::uint32_t sample_rate, std::uint8_t channels, const std::atomic<bool>& stop_flag);

  ~PulseLoopback() override {
    // The stream goes before its context, the context before the loop.
    stream_.reset();
    context_.reset();
    loop_.reset();
  }

  std::uint64_t buffer_frame_count() const override { return buffer_frames_; }

  std::expected<void, std::string> start() override {
    bool done = false;
    bool ok = false;

    struct Result {
      bool* done;
      bool* ok;
    } result{&done, &ok};

    std::unique_ptr<pa_operation, OperationUnref> operation(pa_stream_cork(
        stream_.get(), 0,
        [](pa_stream*, int success, void* user) {
          auto* r = static_cast<Result*>(user);
          *r->ok = success != 0;
          *r->done = true;
        },
        &result));
    if (!operation) {
      return std::unexpected(failure(kStartPrefix, context_error(context_.get())));
    }
    if (!detail::run_until(loop_.get(), Clock::now() + kStepLimit, [&] { return done; }) || !ok) {
      return std::unexpected(failure(kStartPrefix, done ? context_error(context_.get())
                                                        : "the sound server did not answer"));
    }
    return {};
  }

  std::expected<std::size_t, std::string> next_packet_bytes() override {
    if (peeked_) {
      return peeked_bytes_;
    }
    // Whatever arrived since the last look is taken in without waiting.
    pa_mainloop_iterate(loop_.get(), 0, nullptr);
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
      return std::unexpected(failure(kSizePrefix, context_error(context_.get())));
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
      return std::unexpected(failure(kSizePrefix, context_error(context_.get())));
    }
    if (bytes == 0) {
      // An empty buffer needs no drop; a peek past the end with no data does neither.
      return 0;
    }
    peeked_ = true;
    peeked_data_ = data;
    peeked_bytes_ = bytes;
    return bytes;
  }

  std::expected<CapturedPacket, std::string> read_packet(std::span<std::uint8_t> out) override {
    if (!peeked_) {
      return CapturedPacket{};
    }
    CapturedPacket packet;
    packet.bytes = std::min(out.size(), peeked_bytes_);
    packet.silent = peeked_data_ == nullptr;
    packet.discontinuity = std::exchange(overflowed_, false);
    if (packet.silent) {
      std::memset(out.data(), 0, packet.bytes);
    } else {
      std::memcpy(out.data(), peeked_data_, packet.bytes);
    }
    peeked_ = false;
    if (pa_stream_drop(stream_.get()) < 0) {
      return std::unexpected(failure(kReadPrefix, context_error(context_.get())));
    }
    return packet;
  }

  void wait(std::chrono::milliseconds limit) override {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit);
    if (pa_mainloop_prepare(loop_.get(), static_cast<int>(micros.count())) >= 0 &&
        pa_mainloop_poll(loop_.get()) >= 0) {
      pa_mainloop_dispatch(loop_.get());
    }
  }

  void stop() override {
    std::unique_ptr<pa_operation, OperationUnref> operation(
        pa_stream_cork(stream_.get(), 1, nullptr, nullptr));
    pa_mainloop_iterate(loop_.get(), 0, nullptr);
  }

private:
  PulseLoopback() = default;

  // Runs until `done`, the stop flag or the step's limit; the failure text when not done.
  std::optional<std::string> settle(const std::atomic<bool>& stop_flag,
                                    const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kStepLimit;
    if (detail::run_until(loop_.get(), deadline, [&] { return done() || stop_flag.load(); }) &&
        done()) {
      return std::nullopt;
    }
    if (stop_flag.load()) {
      return std::string("stopped while waiting for the sound server");
    }
    return std::string("the sound server did not answer in time");
  }

  std::unique_ptr<pa_mainloop, MainloopFree> loop_;
  std::unique_ptr<pa_context, ContextClose> context_;
  std::unique_ptr<pa_stream, StreamClose> stream_;
  std::uint64_t buffer_frames_ = 0;
  bool peeked_ = false;
  const void* peeked_data_ = nullptr;
  std::size_t peeked_bytes_ = 0;
  bool overflowed_ = false;
};

std::expected<LoopbackCapturePtr, std::string> PulseLoopback::create(
    std::uint32_t sample_rate, std::uint8_t channels, const std::atomic<bool>& stop_flag) {
  std::unique_ptr<PulseLoopback> capture(new PulseLoopback());
  capture->loop_.reset(pa_mainloop_new());
  if (!capture->loop_) {
    return std::unexpected(failure(kConnectPrefix, "no main loop"));
  }
  capture->context_.reset(
      pa_context_new(pa_mainloop_get_api(capture->loop_.get()), "velmoracast-loopback"));
  pa_context* context = capture->context_.get();
  if (context == nullptr) {
    return std::unexpected(failure(kConnectPrefix, "no context"));
  }
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(failure(kConnectPrefix, context_error(context)));
  }
  auto connected = [context] {
    auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (auto late = capture->settle(stop_flag, connected)) {
    return std::unexpected(failure(kConnectPrefix, *late));
  }
  if (pa_context_get_state(context) != PA_CONTEXT_READY) {
    return std::unexpected(failure(kConnectPrefix, context_error(context)));
  }

  // The default sink, then its monitor source.
  struct Lookup {
    bool done = false;
    std::optional<std::string> name;
  };

  Lookup sink;
  std::unique_ptr<pa_operation, OperationUnref> server_info(pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* lookup = static_cast<Lookup*>(user);
        if (info != nullptr && info->default_sink_name != nullptr &&
            *info->default_sink_name != 0) {
          lookup->name = std::string(info->default_sink_name);
        }
        lookup->done = true;
      },
      &sink));
  if (!server_info) {
    return std::unexpected(failure(kSinkPrefix, context_error(context)));
  }
  if (auto late = capture->settle(stop_flag, [&] { return sink.done; })) {
    return std::unexpected(failure(kSinkPrefix, *late));
  }
  if (!sink.name) {
    return std::unexpected(failure(kSinkPrefix, "the sound server names no default sink"));
  }
  Lookup monitor;
  std::unique_ptr<pa_operation, OperationUnref> sink_info(pa_context_get_sink_info_by_name(
      context, sink.name->c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* lookup = static_cast<Lookup*>(user);
        if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
          lookup->name = std::string(info->monitor_source_name);
        }
        if (eol != 0) {
          lookup->done = true;
        }
      },
      &monitor));
  if (!sink_info) {
    return std::unexpected(failure(kSinkPrefix, context_error(context)));
  }
  if (auto late = capture->settle(stop_flag, [&] { return monitor.done; })) {
    return std::unexpected(failure(kSinkPrefix, *late));
  }
  if (!monitor.name) {
    return std::unexpected(failure(kSinkPrefix, "the default sink " + *sink.name +
                                                    " has no monitor: " + context_error(context)));
  }

  pa_sample_spec format{.format = PA_SAMPLE_FLOAT32LE, .rate = sample_rate, .channels = channels};
  if (pa_sample_spec_valid(&format) == 0) {
    return std::unexpected(failure(kStreamPrefix, "unsupported sample format"));
  }
  pa_channel_map map;
  pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
  capture->stream_.reset(pa_stream_new(context, "system audio loopback", &format, &map));
  pa_stream* stream = capture->stream_.get();
  if (stream == nullptr) {
    return std::unexpected(failure(kStreamPrefix, context_error(context)));
  }
  pa_stream_set_overflow_callback(
      stream, [](pa_stream*, void* user) { static_cast<PulseLoopback*>(user)->overflowed_ = true; },
      capture.get());

  const std::uint32_t frame_bytes = static_cast<std::uint32_t>(pa_frame_size(&format));
  pa_buffer_attr wanted{};
  wanted.maxlength = static_cast<std::uint32_t>(-1);
  wanted.fragsize = std::max<std::uint32_t>(sample_rate / kFragmentsPerSecond, 1) * frame_bytes;
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream, monitor.name->c_str(), &wanted, flags) < 0) {
    return std::unexpected(failure(kRecordPrefix, context_error(context)));
  }
  auto ready = [stream] {
    auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  };
  if (auto late = capture->settle(stop_flag, ready)) {
    return std::unexpected(failure(kRecordPrefix, *late));
  }
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return std::unexpected(failure(kRecordPrefix, context_error(context)));
  }
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
  if (granted == nullptr) {
    return std::unexpected(failure(kBufferPrefix, context_error(context)));
  }
  capture->buffer_frames_ = granted->fragsize / frame_bytes;
  return capture;
}

}  // namespace

std::expected<LoopbackCapturePtr, std::string> open_pulse_loopback(
    std::uint32_t sample_rate, std::uint8_t channels, const std::atomic<bool>& stop_flag) {
  return PulseLoopback::create(sample_rate, channels, stop_flag);
}

}  // namespace velmora::audio_loopback
