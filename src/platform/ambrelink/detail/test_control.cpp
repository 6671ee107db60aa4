// The library's shared state and the test entry's requests. Knobs change only what the C
// calls answer; instances belong to the program and are never dropped from here.
#include <chrono>
#include <thread>

#include "base/hex.h"
#include "platform/ambrelink/detail/library_state.h"
#include "platform/ambrelink/detail/replay.h"

namespace ambrelink {

namespace {

using nlohmann::json;

json failure(std::string text) {
  return json{{"ok", false}, {"error", std::move(text)}};
}

std::uint32_t protocol_of(const json& request) {
  std::string name = request.value("instance", "dlna");
  return name == "airplay" ? AMBRELINK_PROTOCOL_AIRPLAY : AMBRELINK_PROTOCOL_DLNA;
}

std::optional<std::string>
bytes_of(const json& request, const char* hex_key, const char* text_key) {
  if (request.contains(hex_key)) {
    return from_hex(request[hex_key].get<std::string>());
  }
  return request.value(text_key, std::string());
}

json replay_json(const ReplayStatus& s) {
  return json{{"running", s.running},
              {"token", s.token},
              {"open_code", s.open_code},
              {"frames_total", s.frames_total},
              {"frames_sent", s.frames_sent},
              {"frames_refused", s.frames_refused},
              {"last_code", s.last_code},
              {"width", s.width},
              {"height", s.height},
              {"measured_fps", s.measured_fps},
              {"callback_p99_us", s.callback_p99_us},
              {"callback_max_us", s.callback_max_us},
              {"frames_late", s.frames_late}};
}

Command command_of(const json& request) {
  Command command;
  command.kind = static_cast<records::CommandKind>(request.value("kind", 0));
  command.token = request.value("token", std::uint64_t{0});
  command.seek_ms = request.value("seek_ms", std::uint64_t{0});
  command.volume = request.value("volume", 0.0);
  command.mute = request.value("mute", false);
  if (request.contains("url_hex")) {
    command.url = from_hex(request["url_hex"].get<std::string>()).value_or("");
  } else if (request.contains("url")) {
    command.url = request["url"].get<std::string>();
  }
  for (const json& t : request.value("tracks", json::array())) {
    Track track;
    track.id = t.value("id", 0);
    track.codec = t.value("codec", 0);
    track.sample_rate = t.value("rate", 0);
    track.channels = t.value("channels", 0);
    if (t.contains("config_hex")) {
      track.codec_config = from_hex(t["config_hex"].get<std::string>());
    }
    command.tracks.push_back(std::move(track));
  }
  return command;
}

json run_callback(const json& request) {
  auto instance = latest_instance(protocol_of(request));
  if (!instance) {
    return failure("no such instance");
  }
  const auto& callbacks = instance->config().callbacks;
  if (!callbacks) {
    return failure("the instance has no callbacks");
  }
  void* context = request.value("null_context", false) ? nullptr : callbacks->context;
  bool null_record = request.value("null_record", false);
  std::string call = request.value("call", "");
  if (call == "command") {
    if (null_record || context == nullptr) {
      return json{{"ok", true}, {"code", callbacks->command(context, nullptr)}};
    }
    std::uint64_t operation = request.value("op_id", instance->next_operation_id());
    Command command = command_of(request);
    std::int32_t code = request.value("wait", false) ? instance->run_command(command)
                                                     : instance->send_command(command, operation);
    return json{{"ok", true}, {"code", code}, {"op_id", operation}};
  }
  if (call == "operation_result") {
    return json{{"ok", true},
                {"code", callbacks->operation_result(context, request.value("op_id", 0ull))}};
  }
  if (call == "cancel") {
    return json{{"ok", true}, {"code", callbacks->cancel(context, request.value("op_id", 0ull))}};
  }
  if (call == "media_sample") {
    alignas(8) unsigned char sample[records::sample::kRecordSize] = {};
    records::write<std::uint32_t>(sample, records::kSize, records::sample::kRecordSize);
    records::write<std::uint32_t>(sample, records::kVersion, 1);
    records::write<std::int32_t>(sample, records::sample::kTrack, request.value("track", 0));
    records::write<std::int64_t>(sample, records::sample::kTimestamp,
                                 request.value("timestamp", std::int64_t{0}));
    std::string data = bytes_of(request, "data_hex", "data").value_or("");
    if (request.contains("size")) {
      data.assign(request["size"].get<std::size_t>(), '\0');
    }
    bool null_data = request.value("null_data", false);
    records::write<const void*>(sample, records::sample::kData, null_data ? nullptr : data.data());
    records::write<std::uint32_t>(sample, records::sample::kLength,
                                  static_cast<std::uint32_t>(data.size()));
    return json{{"ok", true},
                {"code", callbacks->media_sample(context, null_record ? nullptr : sample)}};
  }
  if (call == "playback_report") {
    // Filled with a marker so fields the program leaves alone show.
    alignas(8) unsigned char report[records::report::kRecordSize];
    std::memset(report, 0xEE, sizeof report);
    records::write<std::uint32_t>(report, records::kSize, records::report::kRecordSize);
    records::write<std::uint32_t>(report, records::kVersion, 1);
    std::int32_t code = callbacks->playback_report(context, null_record ? nullptr : report);
    using namespace records::report;
    using records::read;
    return json{{"ok", true},
                {"code", code},
                {"hex", to_hex(report, sizeof report)},
                {"token", read<std::uint64_t>(report, kToken)},
                {"state", read<std::uint32_t>(report, kState)},
                {"reserved20", read<std::uint32_t>(report, kReserved20)},
                {"position", read<std::int64_t>(report, kPosition)},
                {"duration", read<std::int64_t>(report, kDuration)},
                {"buffered", read<std::int64_t>(report, kBuffered)},
                {"volume", read<double>(report, kVolume)},
                {"muted", read<std::uint32_t>(report, kMuted)}};
  }
  return failure("unknown callback: " + call);
}

json instances_json() {
  std::map<std::uint64_t, std::shared_ptr<Instance>> instances;
  {
    LibraryState& state = library_state();
    std::lock_guard lock(state.mutex);
    instances = state.instances;
  }
  json list = json::array();
  for (const auto& [handle, instance] : instances) {
    Playback playback = instance->playback();
    list.push_back({{"handle", handle},
                    {"protocol", protocol_text(instance->config().protocol)},
                    {"state", static_cast<std::uint32_t>(instance->state())},
                    {"error", instance->error()},
                    {"bind", instance->config().bind},
                    {"port", instance->config().port},
                    {"served_port", instance->served_port()},
                    {"child_pid", instance->airplay_child_pid()},
                    {"segment", instance->segment()},
                    {"token", playback.token},
                    {"playback_state", playback.state},
                    {"source", playback.source}});
  }
  return list;
}

json handle(const json& request) {
  LibraryState& state = library_state();
  std::string op = request.value("op", "");
  if (op == "reset") {
    std::lock_guard lock(state.mutex);
    state.capability_level = 65546;
    state.forced.clear();
    state.scripts.clear();
    state.airplay.reset();
    state.airplay_program = {"uxplay"};
    state.http_faults.clear();
    state.counts.clear();
    state.dumps = json::object();
    return json{{"ok", true}};
  }
  if (op == "set_capability") {
    std::lock_guard lock(state.mutex);
    state.capability_level = request.at("level").get<std::uint32_t>();
    return json{{"ok", true}};
  }
  if (op == "force") {
    std::string call = request.at("call").get<std::string>();
    std::lock_guard lock(state.mutex);
    if (request.value("clear", false)) {
      state.forced.erase(call);
    } else {
      state.forced[call] = Forced{request.value("code", 0), request.value("delay_ms", 0)};
    }
    return json{{"ok", true}};
  }
  if (op == "script_copy") {
    std::string call = request.at("call").get<std::string>();
    if (call != "copy_error" && call != "copy_metadata_json") {
      return failure("no copy call named " + call);
    }
    std::deque<CopyAnswer> answers;
    for (const json& a : request.at("answers")) {
      auto bytes = bytes_of(a, "hex", "text");
      if (!bytes) {
        return failure("bad hex");
      }
      answers.push_back(CopyAnswer{a.value("size", static_cast<std::int32_t>(bytes->size() + 1)),
                                   std::move(*bytes), a.value("revision", std::uint64_t{0})});
    }
    std::lock_guard lock(state.mutex);
    state.scripts[call] = std::move(answers);
    return json{{"ok", true}};
  }
  if (op == "set_airplay_status") {
    std::lock_guard lock(state.mutex);
    if (request.value("clear", false)) {
      state.airplay.reset();
    } else {
      state.airplay = AirPlayStatus{request.value("state", 4u), request.value("error", "")};
    }
    return json{{"ok", true}};
  }
  if (op == "airplay_program") {
    std::lock_guard lock(state.mutex);
    state.airplay_program = request.at("argv").get<std::vector<std::string>>();
    return json{{"ok", true}};
  }
  if (op == "http_fault") {
    std::lock_guard lock(state.mutex);
    if (request.value("clear", false)) {
      state.http_faults.clear();
      return json{{"ok", true}};
    }
    std::string mode = request.at("mode").get<std::string>();
    if (mode != "close" && mode != "silent" && mode != "status" && mode != "garbage") {
      return failure("unknown mode: " + mode);
    }
    state.http_faults.push_back(HttpFault{
        request.value("method", ""), request.value("path", ""), mode, request.value("status", 500u),
        request.value("hold_ms", 15'000), request.value("times", -1)});
    return json{{"ok", true}};
  }
  if (op == "dump") {
    std::lock_guard lock(state.mutex);
    return json{{"ok", true}, {"dumps", state.dumps}};
  }
  if (op == "counts") {
    std::lock_guard lock(state.mutex);
    return json{{"ok", true}, {"counts", state.counts}};
  }
  if (op == "instances") {
    return json{{"ok", true}, {"instances", instances_json()}};
  }
  if (op == "callback") {
    return run_callback(request);
  }
  if (op == "replay") {
    auto instance = latest_instance(protocol_of(request));
    if (!instance) {
      return failure("no such instance");
    }
    ReplayOptions options;
    options.path = request.at("fixture").get<std::string>();
    options.fps = request.value("fps", 30.0);
    options.track_id = request.value("track", 1);
    options.stop_at_end = request.value("stop_at_end", true);
    auto replay = Replay::start(*instance, std::move(options));
    if (!replay) {
      return failure(replay.error());
    }
    json status = replay_json((*replay)->status());
    instance->set_replay(std::move(*replay));
    return json{{"ok", true}, {"replay", status}};
  }
  if (op == "replay_status" || op == "replay_stop") {
    auto instance = latest_instance(protocol_of(request));
    std::optional<ReplayStatus> replay = instance ? instance->replay_status() : std::nullopt;
    if (!replay) {
      return failure("no replay");
    }
    json status = replay_json(*replay);
    if (op == "replay_stop") {
      instance->set_replay(nullptr);
    }
    return json{{"ok", true}, {"replay", status}};
  }
  return failure("unknown op: " + op);
}

}  // namespace

LibraryState& library_state() {
  static auto* state = new LibraryState;
  return *state;
}

void count(const std::string& name) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  ++state.counts[name];
}

void dump(const std::string& key, nlohmann::json value) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  state.dumps[key] = std::move(value);
}

std::optional<std::int32_t> enter_call(const char* name) {
  Forced forced;
  bool found = false;
  {
    LibraryState& state = library_state();
    std::lock_guard lock(state.mutex);
    ++state.counts[name];
    if (auto it = state.forced.find(name); it != state.forced.end()) {
      forced = it->second;
      found = true;
    }
  }
  if (!found) {
    return std::nullopt;
  }
  if (forced.delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(forced.delay_ms));
  }
  if (forced.code == 0) {
    return std::nullopt;
  }
  return forced.code;
}

std::optional<HttpFault> take_http_fault(const std::string& method, const std::string& path) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  for (auto it = state.http_faults.begin(); it != state.http_faults.end(); ++it) {
    if ((!it->method.empty() && it->method != method) || !path.starts_with(it->path_prefix)) {
      continue;
    }
    HttpFault fault = *it;
    if (it->times > 0 && --it->times == 0) {
      state.http_faults.erase(it);
    }
    return fault;
  }
  return std::nullopt;
}

std::shared_ptr<Instance> find_instance(std::uint64_t handle) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  auto it = state.instances.find(handle);
  return it == state.instances.end() ? nullptr : it->second;
}

std::shared_ptr<Instance> latest_instance(std::uint32_t protocol) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  for (auto it = state.instances.rbegin(); it != state.instances.rend(); ++it) {
    if (it->second->config().protocol == protocol) {
      return it->second;
    }
  }
  return nullptr;
}

const char* protocol_text(std::uint32_t protocol) {
  switch (protocol) {
  case AMBRELINK_PROTOCOL_DLNA:
    return "dlna";
  case AMBRELINK_PROTOCOL_AIRPLAY:
    return "airplay";
  default:
    return "unknown";
  }
}

json handle_test_request(const json& request) {
  try {
    return handle(request);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

std::string to_hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = velmora::base::hex_digit_value(hex[i]);
    int lo = velmora::base::hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace ambrelink
