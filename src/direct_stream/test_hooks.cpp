// The registry as the harness's tests see it, read under the registry's own locks.
#include "direct_stream/test_hooks.h"

#include <cstdint>

#include "app/app.h"
#include "direct_stream/channel_handles.h"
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
  bool pipeline = false;
  {
    auto slot = state.direct_pipeline.lock();
    if (!slot) {
      return std::unexpected(slot.error());
    }
    pipeline = **slot != nullptr;
  }
  json::Value answer = json::Value::object();
  answer["channels"] = std::move(channels);
  answer["pipeline"] = pipeline;
  return answer;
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
