// The scripted engines share one record with the hook: their script, a gate for held starts and
// the configs made.
#include "cast/service_test_hooks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "ipc/ipc.h"

namespace velmora::cast {

namespace {

using Answer = std::expected<json::Value, std::string>;

struct EngineScript {
  std::optional<std::string> start_error;
  std::optional<std::string> stop_error;
  bool hold_start = false;
  bool real = false;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  int held = 0;  // starts waiting for "release"
  EngineScript script;
  std::vector<CastEngineConfig> made;
};

Shared& shared() {
  static Shared value;
  return value;
}

class ScriptedEngine final : public CastBackend {
public:
  ScriptedEngine(CastEngineConfig config, EngineScript script)
      : config_(std::move(config)), script_(std::move(script)) {}

  CastOutcome start_cast_instances() override {
    if (script_.hold_start) {
      std::unique_lock lock(shared().mutex);
      ++shared().held;
      shared().released_cv.notify_all();
      shared().released_cv.wait(lock, [] { return shared().released; });
      --shared().held;
    }
    return outcome(script_.start_error);
  }

  CastOutcome stop_cast_instances(std::uint32_t) override { return outcome(script_.stop_error); }

  records::CastReceiverStatus cast_status() override {
    records::CastReceiverStatus status;
    status.supported = true;
    status.enabled = true;
    status.phase = records::CastReceiverPhase::running;
    status.device_name = config_.device_name;
    status.bind_ip = config_.bind_ip;
    status.protocols = {records::CastProtocol::airplay, records::CastProtocol::dlna};
    return status;
  }

  std::optional<records::CastPlaybackMetadata> cast_metadata_json(std::uint64_t) override {
    return std::nullopt;
  }

  CastOutcome
  control_cast_playback(records::CastProtocol, const std::string&, const CastControl&) override {
    return {};
  }

  CastOutcome end_cast_playback() override { return {}; }

  void bind_video_target(CastWindow, std::uint32_t, std::uint32_t) override {}

  void set_playback_muted(bool) override {}

private:
  static CastOutcome outcome(const std::optional<std::string>& error) {
    if (error) {
      return std::unexpected(*error);
    }
    return {};
  }

  const CastEngineConfig config_;
  const EngineScript script_;
};

std::optional<std::string> text_arg(const json::Value& args, const char* key) {
  if (args.contains(key) && args[key].is_string()) {
    return args[key].get<std::string>();
  }
  return std::nullopt;
}

Answer set_script(const json::Value& args) {
  EngineScript script;
  script.start_error = text_arg(args, "startError");
  script.stop_error = text_arg(args, "stopError");
  auto flag = [&args](const char* key) {
    return args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
  };
  script.hold_start = flag("holdStart");
  script.real = flag("real");
  std::lock_guard lock(shared().mutex);
  shared().script = std::move(script);
  shared().released = false;
  return json::Value(nullptr);
}

Answer release() {
  {
    std::lock_guard lock(shared().mutex);
    shared().released = true;
  }
  shared().released_cv.notify_all();
  return json::Value(nullptr);
}

// Waits up to 10 s for a start to reach the gate: the test then knows which start holds the
// service's guard.
Answer wait_held() {
  std::unique_lock lock(shared().mutex);
  if (!shared().released_cv.wait_for(lock, std::chrono::seconds(10),
                                     [] { return shared().held > 0; })) {
    return std::unexpected(std::string("test_cast_receiver: no start is held"));
  }
  return json::Value(nullptr);
}

Answer made() {
  json::Value list = json::Value::array();
  std::lock_guard lock(shared().mutex);
  for (const CastEngineConfig& config : shared().made) {
    list.push_back({{"deviceName", config.device_name},
                    {"bindIp", config.bind_ip},
                    {"identityFolder", config.identity_folder.string()},
                    {"quality", config.quality},
                    {"frameRate", config.frame_rate},
                    {"dlna", config.dlna_enabled},
                    {"airplay", config.airplay_enabled}});
  }
  return list;
}

boost::asio::awaitable<void>
run_and_answer(std::shared_ptr<CastReceiverRuntime> runtime, bool start, ipc::Responder responder) {
  auto task = start ? runtime->start() : runtime->stop();
  auto done = co_await std::move(task);
  if (done) {
    std::move(responder).ok(json::Value(nullptr));
  } else {
    std::move(responder).fail(std::move(done.error()));
  }
}

void handle(app::App& app, const json::Value& args, ipc::Responder responder) {
  const auto action = text_arg(args, "action");
  Answer answer = std::unexpected(std::string("test_cast_receiver: unknown action"));
  if (action == "start" || action == "stop") {
    auto runtime = cast_receiver_runtime();
    if (!runtime) {
      std::move(responder).fail("test_cast_receiver: no cast service");
      return;
    }
    app.spawn(run_and_answer(std::move(runtime), action == "start", std::move(responder)),
              "test_cast_receiver");
    return;
  }
  if (action == "engine") {
    answer = set_script(args);
  } else if (action == "held") {
    answer = wait_held();
  } else if (action == "release") {
    answer = release();
  } else if (action == "made") {
    answer = made();
  } else if (action == "enabled") {
    app.states.cast.enabled.store(args.value("value", true));
    answer = json::Value(nullptr);
  } else if (action == "adapter") {
    *app.states.cast.adapter_id.lock_or_abort() = text_arg(args, "id");
    answer = json::Value(nullptr);
  }
  if (answer) {
    std::move(responder).ok(std::move(*answer));
  } else {
    std::move(responder).fail(std::move(answer.error()));
  }
}

}  // namespace

CastBackendFactory scripted_cast_backend_factory(CastBackendFactory program) {
  return [program = std::move(program)](
             const CastEngineConfig& config) -> std::expected<CastBackendPtr, std::string> {
    EngineScript script;
    {
      std::lock_guard lock(shared().mutex);
      shared().made.push_back(config);
      script = shared().script;
    }
    if (script.real) {
      return program(config);
    }
    return std::make_shared<ScriptedEngine>(config, std::move(script));
  };
}

void install_service_test_hooks(app::App& app) {
  ipc::CallHandler next = ipc::installed_call_handler();
  ipc::set_call_handler([next, &app](ipc::Call call, ipc::Responder responder) {
    if (call.cmd != "test_cast_receiver") {
      if (next) {
        next(std::move(call), std::move(responder));
      } else {
        std::move(responder).fail(ipc::command_not_found_text(call.cmd));
      }
      return;
    }
    const auto* args = std::get_if<json::Value>(&call.payload);
    if (args == nullptr || !args->is_object()) {
      std::move(responder).fail("test_cast_receiver needs an object");
      return;
    }
    handle(app, *args, std::move(responder));
  });
}

}  // namespace velmora::cast
