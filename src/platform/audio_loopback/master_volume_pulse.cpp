// One short libpulse connection per read, so a restarted sound server is simply found again.
// The loop is driven by hand with a deadline: a server that accepts and then stalls must not
// hold the compensation thread past its stop.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <pulse/pulseaudio.h>

#include "platform/audio_loopback/default_output.h"
#include "platform/audio_loopback/detail/pulse_loop.h"
#include "platform/audio_loopback/master_volume.h"

namespace velmora::audio_loopback {

namespace {

constexpr std::chrono::milliseconds kReadLimit{1000};

using detail::Clock;
using detail::ContextClose;
using detail::MainloopFree;
using detail::OperationUnref;
using detail::run_until;

struct SinkVolume {
  bool finished = false;
  std::optional<float> level_db;
};

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* result = static_cast<SinkVolume*>(user);
  if (eol != 0 || info == nullptr) {
    result->finished = true;
    return;
  }
  // The loudest channel: Windows' master level ignores balance the same way.
  double db = pa_sw_volume_to_dB(pa_cvolume_max(&info->volume));
  if (std::isfinite(db)) {
    result->level_db = static_cast<float>(db);
  }
}

struct PulseConnection {
  std::unique_ptr<pa_mainloop, MainloopFree> loop;
  std::unique_ptr<pa_context, ContextClose> context;
};

// A ready connection to the user's sound server, or nothing by the deadline.
std::optional<PulseConnection> connect_pulse(Clock::time_point deadline) {
  PulseConnection pulse;
  pulse.loop.reset(pa_mainloop_new());
  if (!pulse.loop) {
    return std::nullopt;
  }
  pulse.context.reset(pa_context_new(pa_mainloop_get_api(pulse.loop.get()), "velmoracast"));
  if (!pulse.context) {
    return std::nullopt;
  }
  pa_context* context = pulse.context.get();
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::nullopt;
  }
  auto settled = [context] {
    auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!run_until(pulse.loop.get(), deadline, settled) ||
      pa_context_get_state(context) != PA_CONTEXT_READY) {
    return std::nullopt;
  }
  return pulse;
}

struct ServerDefaults {
  bool finished = false;
  std::optional<std::string> sink_name;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* result = static_cast<ServerDefaults*>(user);
  if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != 0) {
    result->sink_name = std::string(info->default_sink_name);
  }
  result->finished = true;
}

}  // namespace

bool sound_server_answers(std::chrono::milliseconds limit) {
  return connect_pulse(Clock::now() + limit).has_value();
}

std::optional<std::string> default_audio_output_id() {
  auto deadline = Clock::now() + kReadLimit;
  auto pulse = connect_pulse(deadline);
  if (!pulse) {
    return std::nullopt;
  }
  ServerDefaults result;
  std::unique_ptr<pa_operation, OperationUnref> operation(
      pa_context_get_server_info(pulse->context.get(), on_server_info, &result));
  if (!operation || !run_until(pulse->loop.get(), deadline, [&] {
        return result.finished || pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING;
      })) {
    return std::nullopt;
  }
  return result.sink_name;
}

std::optional<float> read_master_volume_db() {
  auto deadline = Clock::now() + kReadLimit;
  auto pulse = connect_pulse(deadline);
  if (!pulse) {
    return std::nullopt;
  }
  pa_mainloop* loop_ptr = pulse->loop.get();
  pa_context* context_ptr = pulse->context.get();
  SinkVolume result;
  std::unique_ptr<pa_operation, OperationUnref> operation(
      pa_context_get_sink_info_by_name(context_ptr, "@DEFAULT_SINK@", on_sink_info, &result));
  if (!operation) {
    return std::nullopt;
  }
  if (!run_until(loop_ptr, deadline, [&] {
        return result.finished || pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_ptr));
      })) {
    return std::nullopt;
  }
  return result.finished ? result.level_db : std::nullopt;
}

}  // namespace velmora::audio_loopback
