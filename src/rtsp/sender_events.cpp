// Bounded histories of the streaming state and the events that report them.
#include "rtsp/sender_events.h"

#include <utility>
#include <vector>

#include "app/managed_states.h"
#include "logging/logging.h"
#include "records/json/record.h"

namespace velmora::rtsp {

namespace {

// Drops the entry when the lock is poisoned; the oldest entry goes once the limit is reached.
template <class T>
void bounded_append(app::PoisonMutex<std::vector<T>>& history, T entry) {
  auto guard = history.lock();
  if (!guard) {
    return;
  }
  auto& list = **guard;
  if (list.size() >= app::kRtspHistoryLimit) {
    list.erase(list.begin());
  }
  list.push_back(std::move(entry));
}

void emit_event(const RtspHost& host, std::string_view name, const json::Value& payload) {
  if (!host.emit) {
    return;
  }
  try {
    host.emit(std::string(name), payload);
  } catch (...) {  // a failed emission is not the sender's concern
  }
}

template <class T>
void keep_and_emit(const RtspHost& host,
                   app::PoisonMutex<std::vector<T>>& history,
                   std::string_view event,
                   T record) {
  bounded_append(history, record);
  // Outside every lock of the state.
  emit_event(host, event, json::written(record));
}

template <class T>
bool clear_one(app::PoisonMutex<std::vector<T>>& history) {
  auto guard = history.lock();
  if (!guard) {
    return false;
  }
  (*guard)->clear();
  return true;
}

template <class T>
bool copy_one(app::PoisonMutex<std::vector<T>>& history, std::vector<T>& out) {
  auto guard = history.lock();
  if (!guard) {
    return false;
  }
  out = **guard;
  return true;
}

}  // namespace

void push_rtsp_log_line(app::StreamingState& state, std::string line) {
  bounded_append(state.recent_logs, std::move(line));
}

void emit_ffmpeg_log(const RtspHost& host, std::string_view line) {
  auto logger = logging::get(kLegacyRtspLogTarget);
  if (logger->should_log(spdlog::level::info)) {
    logger->info("{}", line);
  }
  push_rtsp_log_line(*host.state, std::string(line));
  emit_event(host, kFfmpegLogEvent, json::Value(std::string(line)));
}

void emit_rtsp_sender_state(const RtspHost& host, records::RtspSenderState state) {
  keep_and_emit(host, host.state->recent_sender_states, records::kRtspSenderStateEvent,
                std::move(state));
}

void emit_rtsp_runtime_stats(const RtspHost& host, records::RtspRuntimeStats stats) {
  keep_and_emit(host, host.state->recent_runtime_stats, records::kRtspRuntimeStatsEvent,
                std::move(stats));
}

void emit_rtsp_startup_stage(const RtspHost& host, records::RtspStartupStage stage) {
  keep_and_emit(host, host.state->recent_startup_stages, records::kRtspStartupStageEvent,
                std::move(stage));
}

std::expected<void, std::string> clear_rtsp_history(app::StreamingState& state) {
  if (!clear_one(state.recent_logs) || !clear_one(state.recent_sender_states) ||
      !clear_one(state.recent_runtime_stats) || !clear_one(state.recent_startup_stages)) {
    return std::unexpected(std::string(app::kPoisonedLockText));
  }
  return {};
}

std::expected<RtspHistories, std::string> copy_rtsp_histories(app::StreamingState& state) {
  RtspHistories out;
  if (!copy_one(state.recent_logs, out.logs) ||
      !copy_one(state.recent_sender_states, out.sender_states) ||
      !copy_one(state.recent_runtime_stats, out.runtime_stats) ||
      !copy_one(state.recent_startup_stages, out.startup_stages)) {
    return std::unexpected(std::string(app::kPoisonedLockText));
  }
  return out;
}

std::uint64_t next_rtsp_session_id(app::StreamingState& state) {
  return state.session_counter.fetch_add(1) + 1;
}

}  // namespace velmora::rtsp
