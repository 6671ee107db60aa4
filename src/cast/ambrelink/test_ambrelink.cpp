// The hook keeps one backend at a time and answers each action from the blocking pool.
#include "cast/ambrelink/test_ambrelink.h"

#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/app.h"
#include "base/hex.h"
#include "cast/ambrelink/backend.h"
#include "ipc/ipc.h"
#include "platform/ambrelink/ambrelink_test.h"
#include "records/json/record.h"
#include "records/json/value.h"

namespace velmora::cast::ambrelink {

namespace {

using Answer = std::expected<json::Value, std::string>;

struct Hook {
  app::App* app = nullptr;
  std::mutex mutex;
  std::shared_ptr<AmbrelinkBackend> backend;
};

std::optional<std::string> hex_bytes(const std::string& hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = base::hex_digit_value(hex[i]);
    const int low = base::hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

Answer library_request(const json::Value& request) {
  std::string answer;
  const std::string text = request.dump();
  const std::int32_t code = ambrelink_test_control_v1(
      text.c_str(),
      [](void* user, const char* data, std::uint32_t size) {
        static_cast<std::string*>(user)->assign(data, size);
      },
      &answer);
  if (code != 0) {
    return std::unexpected("library test entry answered " + std::to_string(code));
  }
  return json::parse(answer);
}

std::shared_ptr<AmbrelinkBackend> current(Hook& hook) {
  std::lock_guard lock(hook.mutex);
  return hook.backend;
}

Answer outcome(const CastOutcome& done) {
  if (!done) {
    return std::unexpected(done.error());
  }
  return json::Value(nullptr);
}

Answer start(Hook& hook, const json::Value& args) {
  const json::Value config = args.value("config", json::Value::object());
  CastEngineConfig engine{
      .device_name = config.value("deviceName", std::string("VelmoraCast")),
      .bind_ip = config.value("bindIp", std::string("127.0.0.1")),
      .identity_folder = {},
      .quality = config.value("quality", std::string("1080p")),
      .frame_rate = config.value("frameRate", 30u),
      .dlna_enabled = config.value("dlna", true),
      .airplay_enabled = config.value("airplay", true),
  };
  const json::Value identity_args = args.value("identity", json::Value::object());
  InstanceIdentity identity;
  identity.id = identity_args.value("id", std::string("5b0c1f0e-2c4a-4e8a-9a55-6f1d2c3b4a59"));
  for (std::size_t i = 0; i < identity.secret.size(); ++i) {
    identity.secret[i] = static_cast<std::uint8_t>(i + 1);
  }
  if (identity_args.contains("secretHex")) {
    auto bytes = hex_bytes(identity_args["secretHex"].get<std::string>());
    if (!bytes || bytes->size() != identity.secret.size()) {
      return std::unexpected(std::string("secretHex needs 32 bytes"));
    }
    std::copy(bytes->begin(), bytes->end(), identity.secret.begin());
  }
  app::App* app = hook.app;
  AmbrelinkBackendDeps deps;
  deps.load_identity = [identity](const std::filesystem::path&) {
    return std::expected<InstanceIdentity, std::string>(identity);
  };
  deps.run_blocking = [app](std::function<void()> work) {
    boost::asio::post(app->runtime.blocking(), std::move(work));
  };
  auto backend = std::make_shared<AmbrelinkBackend>(std::move(engine), std::move(deps));
  auto started = backend->start_cast_instances();
  {
    std::lock_guard lock(hook.mutex);
    hook.backend = backend;
  }
  if (args.value("install", false)) {
    auto installed = app->states.cast.backend.lock();
    if (!installed) {
      return std::unexpected(installed.error());
    }
    **installed = backend;
  }
  return outcome(started);
}

Answer drop(Hook& hook) {
  std::shared_ptr<AmbrelinkBackend> backend;
  {
    std::lock_guard lock(hook.mutex);
    backend = std::move(hook.backend);
  }
  if (auto installed = hook.app->states.cast.backend.lock()) {
    if ((**installed).get() == backend.get()) {
      (**installed).reset();
    }
  }
  return json::Value(nullptr);
}

CastInstanceKind kind_arg(const json::Value& args) {
  return args.value("instance", std::string("dlna")) == "airplay" ? CastInstanceKind::airplay
                                                                  : CastInstanceKind::dlna;
}

Answer callback_state(AmbrelinkBackend& backend, const json::Value& args) {
  CallbackStatePtr state = backend.callback_state(kind_arg(args));
  if (!state) {
    return json::Value(nullptr);
  }
  return json::Value{{"token", state->token()},
                     {"state", state->state()},
                     {"mode", playback_mode_log_text(state->mode())},
                     {"volume", state->volume()},
                     {"muted", state->muted()}};
}

Answer copy_metadata(const json::Value& args) {
  auto copied = receiver_copy_metadata_json(args.value("handle", std::uint64_t{0}),
                                            args.value("afterRevision", std::uint64_t{0}));
  if (!copied) {
    return json::Value{{"code", copied.error().code}, {"error", copied.error().text()}};
  }
  if (!*copied) {
    return json::Value(nullptr);
  }
  return json::Value{{"json", (*copied)->json}, {"revision", (*copied)->revision}};
}

Answer with_backend(Hook& hook, const std::string& action, const json::Value& args) {
  auto backend = current(hook);
  if (!backend) {
    return std::unexpected(std::string("no backend"));
  }
  if (action == "startAgain") {
    return outcome(backend->start_cast_instances());
  }
  if (action == "stop") {
    return outcome(backend->stop_cast_instances(args.value("timeoutMs", kReleaseTimeoutMs)));
  }
  if (action == "status") {
    return json::written(backend->cast_status());
  }
  if (action == "metadata") {
    return json::written(backend->cast_metadata_json(args.value("afterRevision", 0ull)));
  }
  if (action == "end") {
    return outcome(backend->end_cast_playback());
  }
  if (action == "bind") {
    backend->bind_video_target(args.value("window", std::uint64_t{0}), args.value("width", 0u),
                               args.value("height", 0u));
    return json::Value(nullptr);
  }
  if (action == "mute") {
    backend->set_playback_muted(args.value("muted", false));
    return json::Value(nullptr);
  }
  if (action == "callbackState") {
    return callback_state(*backend, args);
  }
  if (action == "active") {
    auto active = backend->preempt_state()->active_instance();
    if (!active) {
      return json::Value(nullptr);
    }
    return json::Value(std::string(records::cast_instance_kind_log_text(*active)));
  }
  return std::unexpected("unknown test_ambrelink action: " + action);
}

Answer handle(Hook& hook, const json::Value& args) {
  const std::string action = args.value("action", std::string());
  if (action == "library") {
    return library_request(args.value("request", json::Value::object()));
  }
  if (action == "start") {
    return start(hook, args);
  }
  if (action == "drop") {
    return drop(hook);
  }
  if (action == "copyError") {
    return json::Value(receiver_copy_error(args.value("handle", std::uint64_t{0})));
  }
  if (action == "copyMetadata") {
    return copy_metadata(args);
  }
  return with_backend(hook, action, args);
}

}  // namespace

void install_test_ambrelink(app::App& app) {
  auto hook = std::make_shared<Hook>();
  hook->app = &app;
  ipc::CallHandler next = ipc::installed_call_handler();
  ipc::set_call_handler([next, hook](ipc::Call call, ipc::Responder responder) {
    if (call.cmd != "test_ambrelink") {
      if (next) {
        next(std::move(call), std::move(responder));
      } else {
        std::move(responder).fail(ipc::command_not_found_text(call.cmd));
      }
      return;
    }
    const auto* given = std::get_if<json::Value>(&call.payload);
    if (given == nullptr || !given->is_object()) {
      std::move(responder).fail("test_ambrelink needs an object");
      return;
    }
    boost::asio::post(hook->app->runtime.blocking(),
                      [hook, args = *given, responder = std::move(responder)]() mutable {
                        Answer answer;
                        try {
                          answer = handle(*hook, args);
                        } catch (const std::exception& e) {
                          answer = std::unexpected(std::string(e.what()));
                        }
                        if (answer) {
                          std::move(responder).ok(std::move(*answer));
                        } else {
                          std::move(responder).fail(std::move(answer.error()));
                        }
                      });
  });
}

}  // namespace velmora::cast::ambrelink
