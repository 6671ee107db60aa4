// The fake engine records each call under its own lock and answers what the test configured.
#include "cast/test_hooks.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "cast/cast_backend.h"
#include "cast/commands/cast_commands.h"
#include "cast/stable_dlna/front.h"
#include "ipc/ipc.h"
#include "logging/logging.h"
#include "receiver/cast_preemption.h"
#include "records/json/record.h"

namespace velmora::cast {

namespace {

using Answer = std::expected<json::Value, std::string>;

struct FakeEngineScript {
  records::CastReceiverStatus status;
  std::optional<records::CastPlaybackMetadata> metadata;
  std::optional<std::string> control_error;
  std::optional<std::string> control_throw;
  std::optional<std::string> end_error;
  std::optional<std::string> stop_error;
};

std::string describe_control(const CastControl& control) {
  struct Describe {
    std::string operator()(const CastPlay&) const { return "play"; }

    std::string operator()(const CastPause&) const { return "pause"; }

    std::string operator()(const CastSeek& seek) const {
      return "seek " + std::to_string(seek.position_ms);
    }

    std::string operator()(const CastVolume& volume) const {
      return "volume " + json::write_compact(json::Value(volume.level));
    }

    std::string operator()(const CastMute& mute) const {
      return mute.muted ? "mute true" : "mute false";
    }

    std::string operator()(const CastStop&) const { return "stop"; }
  };

  return std::visit(Describe{}, control);
}

CastOutcome outcome_of(const std::optional<std::string>& error) {
  if (error) {
    return std::unexpected(*error);
  }
  return {};
}

class RecordingCastEngine final : public CastBackend {
public:
  explicit RecordingCastEngine(FakeEngineScript script) : script_(std::move(script)) {}

  CastOutcome start_cast_instances() override {
    record("start");
    return {};
  }

  CastOutcome stop_cast_instances(std::uint32_t timeout_ms) override {
    record("stop " + std::to_string(timeout_ms));
    return outcome_of(script_.stop_error);
  }

  records::CastReceiverStatus cast_status() override {
    record("status");
    return script_.status;
  }

  std::optional<records::CastPlaybackMetadata>
  cast_metadata_json(std::uint64_t after_revision) override {
    record("metadata " + std::to_string(after_revision));
    if (script_.metadata && script_.metadata->revision > after_revision) {
      return script_.metadata;
    }
    return std::nullopt;
  }

  CastOutcome control_cast_playback(records::CastProtocol protocol,
                                    const std::string& token,
                                    const CastControl& control) override {
    record("control " + std::string(protocol == records::CastProtocol::dlna ? "dlna" : "airplay") +
           " " + token + " " + describe_control(control));
    if (script_.control_throw) {
      throw std::runtime_error(*script_.control_throw);
    }
    return outcome_of(script_.control_error);
  }

  CastOutcome end_cast_playback() override {
    record("end");
    return outcome_of(script_.end_error);
  }

  void bind_video_target(CastWindow window, std::uint32_t width, std::uint32_t height) override {
    record("bind " + std::to_string(window) + " " + std::to_string(width) + "x" +
           std::to_string(height));
  }

  void set_playback_muted(bool muted) override { record(muted ? "mute true" : "mute false"); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  void record(std::string call) {
    logging::get("velmoracast_desktop::receiver::cast")->info("[Cast][fake] {}", call);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  const FakeEngineScript script_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::optional<std::string> text_arg(const json::Value& args, const char* key) {
  if (args.contains(key) && args[key].is_string()) {
    return args[key].get<std::string>();
  }
  return std::nullopt;
}

struct Hooks {
  app::App* app = nullptr;
  std::mutex mutex;
  std::shared_ptr<RecordingCastEngine> engine;  // the one installed last
};

Answer install(Hooks& hooks, const json::Value& args) {
  FakeEngineScript script;
  script.status.supported = true;
  script.status.enabled = true;
  if (args.contains("status")) {
    auto status = json::from_value<records::CastReceiverStatus>(args["status"]);
    if (!status) {
      return std::unexpected(status.error());
    }
    script.status = *status;
  }
  if (args.contains("metadata")) {
    auto metadata = json::from_value<records::CastPlaybackMetadata>(args["metadata"]);
    if (!metadata) {
      return std::unexpected(metadata.error());
    }
    script.metadata = *metadata;
  }
  script.control_error = text_arg(args, "controlError");
  script.control_throw = text_arg(args, "controlThrow");
  script.end_error = text_arg(args, "endError");
  script.stop_error = text_arg(args, "stopError");
  auto engine = std::make_shared<RecordingCastEngine>(std::move(script));
  {
    std::lock_guard lock(hooks.mutex);
    hooks.engine = engine;
  }
  if (args.contains("front") && args["front"].get<bool>()) {
    // A front that was never started: its stop flag and its stop line are what the exit sees.
    StableDlnaConfig config;
    config.bind_ip = "127.0.0.1";
    auto front = hooks.app->states.cast.stable_dlna.lock();
    if (!front) {
      return std::unexpected(front.error());
    }
    **front = std::make_shared<StableDlnaFront>(config);
  }
  auto slot = hooks.app->states.cast.backend.lock();
  if (!slot) {
    return std::unexpected(slot.error());
  }
  **slot = engine;
  return json::Value(nullptr);
}

Answer calls(Hooks& hooks) {
  std::shared_ptr<RecordingCastEngine> engine;
  {
    std::lock_guard lock(hooks.mutex);
    engine = hooks.engine;
  }
  json::Value list = json::Value::array();
  if (engine) {
    for (const std::string& call : engine->calls()) {
      list.push_back(call);
    }
  }
  return list;
}

boost::asio::awaitable<void> idle_task() {
  co_return;
}

// Every caller waits for the others, so that the compare-and-set really races.
Answer spawn(Hooks& hooks, const json::Value& args) {
  const int callers = args.contains("callers") && args["callers"].is_number_unsigned()
                          ? args["callers"].get<int>()
                          : 1;
  std::atomic<int> ready{0};
  std::atomic<int> loops{0};
  std::atomic<int> watches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < callers) {
        std::this_thread::yield();
      }
      loops += spawn_cast_event_loop(*hooks.app, idle_task) ? 1 : 0;
      watches += spawn_cast_bind_ip_watch(*hooks.app, idle_task) ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  json::Value answer = json::Value::object();
  answer["eventLoop"] = loops.load();
  answer["bindIpWatch"] = watches.load();
  return answer;
}

Answer handle(Hooks& hooks, const json::Value& args) {
  const auto action = text_arg(args, "action");
  if (action == "install") {
    return install(hooks, args);
  }
  if (action == "calls") {
    return calls(hooks);
  }
  if (action == "spawn") {
    return spawn(hooks, args);
  }
  if (action == "preempt") {
    receiver::preempt_cast_playback();
    return json::Value(nullptr);
  }
  return std::unexpected(std::string("test_cast_engine: unknown action"));
}

}  // namespace

void install_test_hooks(app::App& app) {
  auto hooks = std::make_shared<Hooks>();
  hooks->app = &app;
  ipc::CallHandler next = ipc::installed_call_handler();
  ipc::set_call_handler([next, hooks](ipc::Call call, ipc::Responder responder) {
    if (call.cmd != "test_cast_engine") {
      if (next) {
        next(std::move(call), std::move(responder));
      } else {
        std::move(responder).fail(ipc::command_not_found_text(call.cmd));
      }
      return;
    }
    const auto* args = std::get_if<json::Value>(&call.payload);
    Answer answer = args != nullptr && args->is_object()
                        ? handle(*hooks, *args)
                        : std::unexpected(std::string("test_cast_engine needs an object"));
    if (answer) {
      std::move(responder).ok(std::move(*answer));
    } else {
      std::move(responder).fail(std::move(answer.error()));
    }
  });
}

}  // namespace velmora::cast
