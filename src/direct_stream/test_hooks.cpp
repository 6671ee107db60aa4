// The registry as the harness's tests see it, read under the registry's own locks.
#include "direct_stream/test_hooks.h"

#include <cstdint>

#include "app/app.h"
#include "direct_stream/channel_handles.h"
#include "direct_stream/pipeline.h"
#include "direct_stream/reconnect_clock.h"
#include "ipc/ipc.h"

namespace velmora::direct_stream {

namespace {

using Answer = std::expected<json::Value, std::string>;

Answer read_registry(app::StreamingState& state) {
  json::Value channels = json::Value::array();
  {
    auto loops = state.direct_channel_loops.lock();
    if (!loops) {
      return std::unexpected(loops.error());
    }
    for (const app::ChannelLoopEntry& entry : **loops) {
      json::Value item = json::Value::object();
      item["name"] = entry.name;
      item["running"] = is_running(entry.running);
      channels.push_back(std::move(item));
    }
  }
  app::DirectPipelinePtr pipeline;
  {
    auto slot = state.direct_pipeline.lock();
    if (!slot) {
      return std::unexpected(slot.error());
    }
    pipeline = **slot;
  }
  json::Value answer = json::Value::object();
  answer["channels"] = std::move(channels);
  answer["pipeline"] = pipeline != nullptr;
  if (DirectSessionStatsPtr stats = pipeline ? session_stats_of(*pipeline) : nullptr) {
    answer["sender"] = {{"frames_sent", stats->frames_sent.load()},
                        {"bytes_sent", stats->bytes_sent.load()},
                        {"queue_full_drops", stats->queue_full_drops.load()},
                        {"stale_drops", stats->stale_drops.load()},
                        {"video_queue_peak_frames", stats->video_queue_peak_frames.load()},
                        {"video_queue_peak_bytes", stats->video_queue_peak_bytes.load()}};
  }
  return answer;
}

// {"manual": true} makes the reconnection clock manual, {"advance_ms": n} moves it on.
Answer move_clock(const ipc::Call& call) {
  const auto* args = std::get_if<json::Value>(&call.payload);
  if (args == nullptr || !args->is_object()) {
    return std::unexpected(std::string("test_direct_clock needs manual or advance_ms"));
  }
  SenderClock& clock = reconnect_clock();
  if (const auto manual = args->find("manual"); manual != args->end() && *manual == true) {
    clock.make_manual();
  }
  if (const auto by = args->find("advance_ms"); by != args->end() && by->is_number_unsigned()) {
    if (!clock.is_manual()) {
      return std::unexpected(std::string("the clock moves by itself: make it manual first"));
    }
    clock.advance(std::chrono::milliseconds(by->get<std::int64_t>()));
  }
  return json::Value{{"manual", clock.is_manual()}};
}

}  // namespace

void install_test_hooks(app::App& app) {
  ipc::CallHandler next = ipc::installed_call_handler();
  app::StreamingState* state = &app.states.streaming;
  ipc::set_call_handler([next, state](ipc::Call call, ipc::Responder responder) {
    if (call.cmd == "test_direct_gst_extra") {
      const auto* args = std::get_if<json::Value>(&call.payload);
      const bool given = args != nullptr && args->is_object() && (*args)["ms"].is_number_unsigned();
      if (!given) {
        std::move(responder).fail("test_direct_gst_extra needs ms");
        return;
      }
      set_extra_gstreamer_preparation(std::chrono::milliseconds((*args)["ms"].get<std::int64_t>()));
      std::move(responder).ok(json::Value());
      return;
    }
    if (call.cmd == "test_direct_clock") {
      Answer answer = move_clock(call);
      if (answer) {
        std::move(responder).ok(std::move(*answer));
      } else {
        std::move(responder).fail(std::move(answer.error()));
      }
      return;
    }
    if (call.cmd != "test_direct_registry") {
      if (next) {
        next(std::move(call), std::move(responder));
      } else {
        std::move(responder).fail(ipc::command_not_found_text(call.cmd));
      }
      return;
    }
    Answer answer = read_registry(*state);
    if (answer) {
      std::move(responder).ok(std::move(*answer));
    } else {
      std::move(responder).fail(std::move(answer.error()));
    }
  });
}

}  // namespace velmora::direct_stream
