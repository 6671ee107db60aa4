// The library's C entries: each counts itself, honours a forced code, checks its record's
// header and hands over to the instance. Records are read and written only through the
// library's own offset table.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/ambrelink_test.h"
#include "platform/ambrelink/detail/library_state.h"
#include "platform/ambrelink/detail/records.h"

namespace ambrelink {

namespace {

using records::read;
using records::write;

bool has_header(const void* record, std::uint32_t size) {
  return read<std::uint32_t>(record, records::kSize) == size &&
         read<std::uint32_t>(record, records::kVersion) == 1;
}

// What the program handed over: the header and whether the rest was zero-filled.
nlohmann::json header_dump(const void* record, std::uint32_t size) {
  std::uint32_t given = read<std::uint32_t>(record, records::kSize);
  bool zero = true;
  const auto* bytes = static_cast<const unsigned char*>(record);
  for (std::uint32_t i = 8; i < std::min(given, size); ++i) {
    zero = zero && bytes[i] == 0;
  }
  return {{"size", given},
          {"version", read<std::uint32_t>(record, records::kVersion)},
          {"zero_filled", zero}};
}

std::optional<std::string> c_text(const void* config, std::size_t offset) {
  const char* text = read<const char*>(config, offset);
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

std::int32_t parse_config(const void* config, InstanceConfig& out, nlohmann::json& dumped) {
  using namespace records::config;
  dumped = header_dump(config, AMBRELINK_CONFIG_V1_SIZE);
  if (!has_header(config, AMBRELINK_CONFIG_V1_SIZE)) {
    return kBadArgument;
  }
  auto name = c_text(config, kName);
  auto identity = c_text(config, kIdentity);
  auto bind = c_text(config, kBind);
  dumped["name"] = name ? nlohmann::json(*name) : nlohmann::json();
  dumped["identity"] = identity ? nlohmann::json(*identity) : nlohmann::json();
  dumped["bind"] = bind ? nlohmann::json(*bind) : nlohmann::json();
  std::uint32_t protocol = read<std::uint32_t>(config, kProtocol);
  std::uint32_t port = read<std::uint32_t>(config, kPort);
  std::uint32_t callbacks_present = read<std::uint32_t>(config, kCallbacksPresent);
  const void* secret = read<const void*>(config, kSecret);
  std::uint32_t secret_length = read<std::uint32_t>(config, kSecretLength);
  const void* table = read<const void*>(config, kCallbacks);
  dumped["protocol"] = protocol;
  dumped["port"] = port;
  dumped["reserved40"] = read<std::uint32_t>(config, kReserved40);
  dumped["callbacks_present"] = callbacks_present;
  dumped["reserved48"] = read<std::uint32_t>(config, kReserved48);
  dumped["value52"] = read<std::uint32_t>(config, kValue52);
  dumped["reserved56"] = read<std::uint64_t>(config, kReserved56);
  dumped["secret_null"] = secret == nullptr;
  dumped["secret_length"] = secret_length;
  dumped["reserved76"] = read<std::uint32_t>(config, kReserved76);
  dumped["callbacks_null"] = table == nullptr;
  dumped["width"] = read<std::uint32_t>(config, kWidth);
  dumped["height"] = read<std::uint32_t>(config, kHeight);
  dumped["value96"] = read<std::uint32_t>(config, kValue96);
  dumped["frame_rate"] = read<std::uint32_t>(config, kFrameRate);
  if (secret != nullptr && secret_length > 0 && secret_length <= 64) {
    dumped["secret_hex"] = to_hex(secret, secret_length);
  }
  if (table != nullptr) {
    using namespace records::callbacks;
    nlohmann::json t = header_dump(table, AMBRELINK_CALLBACKS_V1_SIZE);
    t["mask"] = read<std::uint64_t>(table, kMask);
    t["count"] = read<std::uint64_t>(table, kCount);
    t["value24"] = read<std::uint64_t>(table, kValue24);
    t["context_null"] = read<void*>(table, kContext) == nullptr;
    for (auto [key, offset] : {std::pair{"command", kCommand},
                               {"operation_result", kOperationResult},
                               {"cancel", kCancel},
                               {"media_sample", kMediaSample},
                               {"playback_report", kPlaybackReport}}) {
      t[std::string(key) + "_null"] = read<void*>(table, offset) == nullptr;
    }
    dumped["callbacks"] = t;
  }

  if (!name || !identity || !bind ||
      (protocol != AMBRELINK_PROTOCOL_DLNA && protocol != AMBRELINK_PROTOCOL_AIRPLAY) ||
      port > 0xFFFF) {
    return kBadArgument;
  }
  if ((secret == nullptr) != (secret_length == 0) || (secret != nullptr && secret_length != 32)) {
    return kBadArgument;
  }
  out.name = *name;
  out.identity = *identity;
  out.bind = *bind;
  out.protocol = protocol;
  out.port = static_cast<std::uint16_t>(port);
  if (secret != nullptr) {
    out.secret.assign(static_cast<const char*>(secret), secret_length);
  }
  out.width = read<std::uint32_t>(config, kWidth);
  out.height = read<std::uint32_t>(config, kHeight);
  out.frame_rate = read<std::uint32_t>(config, kFrameRate);
  if (callbacks_present != 0) {
    if (table == nullptr || !has_header(table, AMBRELINK_CALLBACKS_V1_SIZE)) {
      return kBadArgument;
    }
    using namespace records::callbacks;
    Callbacks callbacks;
    callbacks.context = read<void*>(table, kContext);
    callbacks.command = read<ambrelink_command_callback>(table, kCommand);
    callbacks.operation_result = read<ambrelink_operation_result_callback>(table, kOperationResult);
    callbacks.cancel = read<ambrelink_cancel_callback>(table, kCancel);
    callbacks.media_sample = read<ambrelink_media_sample_callback>(table, kMediaSample);
    callbacks.playback_report = read<ambrelink_playback_report_callback>(table, kPlaybackReport);
    out.callbacks = callbacks;
  }
  return 0;
}

// The scripted answer of a copy call, if the test entry queued one.
std::optional<CopyAnswer> scripted(const char* call) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  auto it = state.scripts.find(call);
  if (it == state.scripts.end() || it->second.empty()) {
    return std::nullopt;
  }
  CopyAnswer answer = std::move(it->second.front());
  it->second.pop_front();
  return answer;
}

bool is_zeroed(const char* buffer, std::uint32_t capacity) {
  for (std::uint32_t i = 0; buffer != nullptr && i < capacity; ++i) {
    if (buffer[i] != 0) {
      return false;
    }
  }
  return true;
}

// `zeroed`: what the caller's buffer held before the library wrote to it.
void note_copy_call(const char* call,
                    const char* buffer,
                    std::uint32_t capacity,
                    bool zeroed,
                    std::int32_t answer) {
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  nlohmann::json& calls = state.dumps[call];
  if (!calls.is_array()) {
    calls = nlohmann::json::array();
  }
  calls.push_back({{"buffer_null", buffer == nullptr},
                   {"capacity", capacity},
                   {"zeroed", zeroed},
                   {"answer", answer}});
  if (calls.size() > 16) {
    calls.erase(calls.begin());
  }
}

// Writes `bytes` and a NUL when the buffer holds `size`; answers `size`.
std::int32_t
copy_out(std::string_view bytes, std::int32_t size, char* buffer, std::uint32_t capacity) {
  if (buffer != nullptr && size > 0 && capacity >= static_cast<std::uint32_t>(size)) {
    std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, bytes.data(), n);
    std::memset(buffer + n, 0, static_cast<std::size_t>(size) - n);
  }
  return size;
}

std::uint32_t shown_state(const Instance& instance) {
  if (!instance.is_dlna()) {
    LibraryState& state = library_state();
    std::lock_guard lock(state.mutex);
    if (state.airplay) {
      return state.airplay->state;
    }
  }
  return static_cast<std::uint32_t>(instance.state());
}

std::string shown_error(const Instance& instance) {
  if (!instance.is_dlna()) {
    LibraryState& state = library_state();
    std::lock_guard lock(state.mutex);
    if (state.airplay) {
      return state.airplay->error;
    }
  }
  return instance.error();
}

}  // namespace

}  // namespace ambrelink

using namespace ambrelink;

extern "C" {

int32_t ambrelink_receiver_get_capabilities_v1(void* capabilities) {
  if (auto forced = enter_call("get_capabilities")) {
    return *forced;
  }
  if (capabilities == nullptr) {
    return kBadArgument;
  }
  dump("capabilities", header_dump(capabilities, AMBRELINK_CAPABILITIES_V1_SIZE));
  if (!has_header(capabilities, AMBRELINK_CAPABILITIES_V1_SIZE)) {
    return kBadArgument;
  }
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  write<std::uint32_t>(capabilities, records::capabilities::kLevel, state.capability_level);
  return 0;
}

int32_t ambrelink_receiver_create_v1(const void* config, ambrelink_receiver_handle* out_handle) {
  if (auto forced = enter_call("create")) {
    return *forced;
  }
  if (config == nullptr || out_handle == nullptr) {
    return kBadArgument;
  }
  InstanceConfig parsed;
  nlohmann::json dumped;
  std::int32_t code = parse_config(config, parsed, dumped);
  std::uint32_t protocol = read<std::uint32_t>(config, records::config::kProtocol);
  dump(std::string("config_") + protocol_text(protocol), dumped);
  dump("config", dumped);
  if (code != 0) {
    return code;
  }
  auto instance = std::make_shared<Instance>(std::move(parsed));
  LibraryState& state = library_state();
  std::lock_guard lock(state.mutex);
  std::uint64_t handle = ++state.last_handle;
  state.instances[handle] = std::move(instance);
  *out_handle = handle;
  return 0;
}

int32_t ambrelink_receiver_start_v1(ambrelink_receiver_handle handle) {
  if (auto forced = enter_call("start")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  return instance ? instance->start() : kUnknownHandle;
}

int32_t ambrelink_receiver_get_status_v1(ambrelink_receiver_handle handle, void* status) {
  if (auto forced = enter_call("get_status")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  if (!instance) {
    return kUnknownHandle;
  }
  if (status == nullptr) {
    return kBadArgument;
  }
  dump("status", header_dump(status, AMBRELINK_STATUS_V1_SIZE));
  if (!has_header(status, AMBRELINK_STATUS_V1_SIZE)) {
    return kBadArgument;
  }
  std::uint32_t state = shown_state(*instance);
  write<std::uint32_t>(status, records::status::kState, state);
  write<std::uint32_t>(status, records::status::kHasError,
                       state == 4 || !shown_error(*instance).empty() ? 1 : 0);
  return 0;
}

int32_t ambrelink_receiver_get_playback_info_v1(ambrelink_receiver_handle handle, void* info) {
  if (auto forced = enter_call("get_playback_info")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  if (!instance) {
    return kUnknownHandle;
  }
  if (info == nullptr) {
    return kBadArgument;
  }
  dump("playback_info", header_dump(info, AMBRELINK_PLAYBACK_INFO_V1_SIZE));
  if (!has_header(info, AMBRELINK_PLAYBACK_INFO_V1_SIZE)) {
    return kBadArgument;
  }
  using namespace records::playback_info;
  Playback playback = instance->playback();
  if (playback.token == 0) {
    return 0;
  }
  write<std::uint64_t>(info, kToken, playback.token);
  write<std::uint32_t>(info, kMediaKind, playback.media_kind);
  write<std::uint32_t>(info, kControls, playback.controls);
  write<std::uint32_t>(info, kSource, playback.source);
  write<std::uint32_t>(info, kProtocol, instance->config().protocol);
  write<std::uint32_t>(info, kState, playback.state);
  write<std::uint32_t>(info, kHasVideo, playback.has_video ? 1 : 0);
  write<std::uint32_t>(info, kMuted, playback.muted ? 1 : 0);
  write<std::uint64_t>(info, kPosition,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(playback.position_ms, 0)));
  write<std::uint64_t>(info, kDuration,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(playback.duration_ms, 0)));
  write<double>(info, kVolume, playback.volume);
  return 0;
}

int32_t ambrelink_receiver_get_video_metrics_v1(ambrelink_receiver_handle handle, void* metrics) {
  if (auto forced = enter_call("get_video_metrics")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  if (!instance) {
    return kUnknownHandle;
  }
  if (metrics == nullptr) {
    return kBadArgument;
  }
  dump("video_metrics", header_dump(metrics, AMBRELINK_VIDEO_METRICS_V1_SIZE));
  if (!has_header(metrics, AMBRELINK_VIDEO_METRICS_V1_SIZE)) {
    return kBadArgument;
  }
  using namespace records::video_metrics;
  VideoMetrics known = instance->video_metrics();
  write<std::uint32_t>(metrics, kWidth, known.width);
  write<std::uint32_t>(metrics, kHeight, known.height);
  write<double>(metrics, kFps, known.fps);
  write<std::uint32_t>(metrics, kValidity, known.validity);
  return 0;
}

int32_t ambrelink_receiver_control_playback_v1(ambrelink_receiver_handle handle,
                                               const void* control) {
  if (auto forced = enter_call("control_playback")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  if (!instance) {
    return kUnknownHandle;
  }
  if (control == nullptr) {
    return kBadArgument;
  }
  using namespace records::control;
  nlohmann::json dumped = header_dump(control, AMBRELINK_PLAYBACK_CONTROL_V1_SIZE);
  std::uint64_t token = read<std::uint64_t>(control, kToken);
  std::uint32_t action = read<std::uint32_t>(control, kAction);
  std::uint64_t seek = read<std::uint64_t>(control, kSeek);
  double value = read<double>(control, kValue);
  dumped.update({{"token", token},
                 {"action", action},
                 {"reserved20", read<std::uint32_t>(control, kReserved20)},
                 {"seek_ms", seek},
                 {"value", value}});
  dump("control", dumped);
  if (!has_header(control, AMBRELINK_PLAYBACK_CONTROL_V1_SIZE)) {
    return kBadArgument;
  }
  return instance->control(token, action, seek, value);
}

int32_t ambrelink_receiver_request_end_playback_v1(ambrelink_receiver_handle handle) {
  if (auto forced = enter_call("request_end_playback")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  if (!instance) {
    return kUnknownHandle;
  }
  count(std::string("request_end_playback.") + protocol_text(instance->config().protocol));
  return instance->request_end_playback();
}

int32_t ambrelink_receiver_copy_error_v1(ambrelink_receiver_handle handle,
                                         char* buffer,
                                         uint32_t capacity) {
  if (auto forced = enter_call("copy_error")) {
    return *forced;
  }
  bool zeroed = is_zeroed(buffer, capacity);
  std::int32_t answer = 0;
  if (auto script = scripted("copy_error")) {
    answer = copy_out(script->bytes, script->size, buffer, capacity);
  } else if (auto instance = find_instance(handle)) {
    std::string text = shown_error(*instance);
    answer = copy_out(text, static_cast<std::int32_t>(text.size() + 1), buffer, capacity);
  } else {
    answer = kUnknownHandle;
  }
  note_copy_call("copy_error", buffer, capacity, zeroed, answer);
  return answer;
}

int32_t ambrelink_receiver_copy_metadata_json_v1(ambrelink_receiver_handle handle,
                                                 uint64_t revision,
                                                 char* buffer,
                                                 uint32_t capacity,
                                                 uint64_t* out_revision) {
  if (auto forced = enter_call("copy_metadata_json")) {
    return *forced;
  }
  bool zeroed = is_zeroed(buffer, capacity);
  std::int32_t answer = 0;
  std::uint64_t new_revision = 0;
  if (auto script = scripted("copy_metadata_json")) {
    answer = copy_out(script->bytes, script->size, buffer, capacity);
    new_revision = script->revision;
  } else if (auto instance = find_instance(handle)) {
    if (auto newer = instance->metadata_after(revision)) {
      answer = copy_out(newer->second, static_cast<std::int32_t>(newer->second.size() + 1), buffer,
                        capacity);
      new_revision = newer->first;
    }
  } else {
    answer = kUnknownHandle;
  }
  if (out_revision != nullptr && answer > 0 && buffer != nullptr &&
      capacity >= static_cast<std::uint32_t>(answer)) {
    *out_revision = new_revision;
  }
  note_copy_call("copy_metadata_json", buffer, capacity, zeroed, answer);
  return answer;
}

int32_t ambrelink_receiver_request_stop_v1(ambrelink_receiver_handle handle) {
  if (auto forced = enter_call("request_stop")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  return instance ? instance->request_stop() : kUnknownHandle;
}

int32_t ambrelink_receiver_wait_stopped_v1(ambrelink_receiver_handle handle, uint32_t timeout_ms) {
  dump("wait_stopped_timeout_ms", timeout_ms);
  if (auto forced = enter_call("wait_stopped")) {
    return *forced;
  }
  auto instance = find_instance(handle);
  return instance ? instance->wait_stopped(std::chrono::milliseconds(timeout_ms)) : kUnknownHandle;
}

int32_t ambrelink_receiver_destroy_v1(ambrelink_receiver_handle* handle) {
  if (auto forced = enter_call("destroy")) {
    return *forced;
  }
  if (handle == nullptr) {
    return kBadArgument;
  }
  std::shared_ptr<Instance> instance;
  {
    LibraryState& state = library_state();
    std::lock_guard lock(state.mutex);
    auto it = state.instances.find(*handle);
    if (it == state.instances.end()) {
      return kUnknownHandle;
    }
    instance = std::move(it->second);
    state.instances.erase(it);
  }
  *handle = 0;
  instance.reset();  // joins its threads here, outside the registry's lock
  return 0;
}

int32_t
ambrelink_test_control_v1(const char* request_json, ambrelink_test_answer_sink sink, void* user) {
  if (request_json == nullptr || sink == nullptr) {
    return kBadArgument;
  }
  nlohmann::json request = nlohmann::json::parse(request_json, nullptr, false);
  nlohmann::json answer = request.is_discarded()
                              ? nlohmann::json{{"ok", false}, {"error", "request is not JSON"}}
                              : handle_test_request(request);
  std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  sink(user, text.c_str(), static_cast<uint32_t>(text.size()));
  return 0;
}

}  // extern "C"
