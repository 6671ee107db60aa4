// Each wrapper lays its record out from the offset table of that record, calls the library and
// reads the fields back only after a 0.
#include "cast/ambrelink/binding.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "cast/ambrelink/detail/record_bytes.h"
#include "platform/ambrelink/ambrelink.h"

namespace velmora::cast::ambrelink {

namespace {

using detail::get_field;
using detail::init_record;
using detail::put_field;
using detail::put_pointer;

AmbrelinkResult<> check(std::int32_t code) {
  if (code != 0) {
    return std::unexpected(AmbrelinkError{code});
  }
  return {};
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

AmbrelinkResult<> check_capabilities() {
  std::byte caps[AMBRELINK_CAPABILITIES_V1_SIZE];
  init_record(caps);
  if (auto checked = check(ambrelink_receiver_get_capabilities_v1(caps)); !checked) {
    return checked;
  }
  if (get_field<std::uint32_t>(caps, 8) <= kMinimumCapabilityLevel) {
    return std::unexpected(AmbrelinkError{kCapabilityTooLow});
  }
  return {};
}

void fill_callbacks(std::byte (&table)[AMBRELINK_CALLBACKS_V1_SIZE],
                    const CallbackTable& callbacks) {
  init_record(table);
  put_field<std::uint64_t>(table, 8, 0x1FF);
  put_field<std::uint64_t>(table, 16, 13);
  put_field<std::uint64_t>(table, 24, 2);
  put_pointer(table, 32, callbacks.context);
  put_pointer(table, 40, reinterpret_cast<const void*>(callbacks.command));
  put_pointer(table, 48, reinterpret_cast<const void*>(callbacks.operation_result));
  put_pointer(table, 56, reinterpret_cast<const void*>(callbacks.cancel));
  put_pointer(table, 64, reinterpret_cast<const void*>(callbacks.media_sample));
  put_pointer(table, 72, reinterpret_cast<const void*>(callbacks.playback_report));
}

}  // namespace

std::string AmbrelinkError::text() const {
  return "Ambrelink result " + std::to_string(code);
}

AmbrelinkResult<LibraryHandle> receiver_create(const InstanceConfig& config,
                                               const CallbackTable* callbacks) {
  if (auto checked = check_capabilities(); !checked) {
    return std::unexpected(checked.error());
  }
  if (has_nul(config.receiver_name) || has_nul(config.identity_id) ||
      has_nul(config.bind_address)) {
    return std::unexpected(AmbrelinkError{kBadTextOrSize});
  }
  std::byte table[AMBRELINK_CALLBACKS_V1_SIZE];
  if (callbacks != nullptr) {
    fill_callbacks(table, *callbacks);
  }
  const bool hd = config.quality == "720p";
  std::byte record[AMBRELINK_CONFIG_V1_SIZE];
  init_record(record);
  put_pointer(record, 8, config.receiver_name.c_str());
  put_pointer(record, 16, config.identity_id.c_str());
  put_pointer(record, 24, config.bind_address.c_str());
  put_field<std::uint32_t>(record, 32, static_cast<std::uint32_t>(config.protocol));
  put_field<std::uint32_t>(record, 36, config.port);
  put_field<std::uint32_t>(record, 44, callbacks != nullptr ? 1u : 0u);
  put_field<std::uint32_t>(record, 52, 5000u);
  if (config.secret) {
    put_pointer(record, 64, config.secret->data());
    put_field<std::uint32_t>(record, 72, static_cast<std::uint32_t>(config.secret->size()));
  }
  if (callbacks != nullptr) {
    put_pointer(record, 80, table);
  }
  put_field<std::uint32_t>(record, 88, hd ? 1280u : 1920u);
  put_field<std::uint32_t>(record, 92, hd ? 720u : 1080u);
  put_field<std::uint32_t>(record, 96, 60u);
  put_field<std::uint32_t>(record, 100, config.frame_rate);

  LibraryHandle handle = 0;
  if (auto created = check(ambrelink_receiver_create_v1(record, &handle)); !created) {
    return std::unexpected(created.error());
  }
  if (handle == 0) {
    return std::unexpected(AmbrelinkError{kBadOutput});
  }
  return handle;
}

AmbrelinkResult<> receiver_start(LibraryHandle handle) {
  return check(ambrelink_receiver_start_v1(handle));
}

AmbrelinkResult<LibraryStatus> receiver_get_status(LibraryHandle handle) {
  std::byte record[AMBRELINK_STATUS_V1_SIZE];
  init_record(record);
  if (auto read = check(ambrelink_receiver_get_status_v1(handle, record)); !read) {
    return std::unexpected(read.error());
  }
  return LibraryStatus{.state = get_field<std::uint32_t>(record, 8),
                       .has_error = get_field<std::uint32_t>(record, 12) != 0};
}

AmbrelinkResult<LibraryPlaybackInfo> receiver_get_playback_info(LibraryHandle handle) {
  std::byte record[AMBRELINK_PLAYBACK_INFO_V1_SIZE];
  init_record(record);
  if (auto read = check(ambrelink_receiver_get_playback_info_v1(handle, record)); !read) {
    return std::unexpected(read.error());
  }
  return LibraryPlaybackInfo{
      .token = get_field<std::uint64_t>(record, 8),
      .kind = get_field<std::uint32_t>(record, 16),
      .controls = get_field<std::uint32_t>(record, 20),
      .source = get_field<std::uint32_t>(record, 24),
      .protocol = get_field<std::uint32_t>(record, 64),
      .state = get_field<std::uint32_t>(record, 68),
      .has_video = get_field<std::uint32_t>(record, 72) != 0,
      .muted = get_field<std::uint32_t>(record, 76) != 0,
      .position_ms = get_field<std::uint64_t>(record, 80),
      .duration_ms = get_field<std::uint64_t>(record, 88),
      .volume = get_field<double>(record, 96),
  };
}

AmbrelinkResult<LibraryVideoMetrics> receiver_get_video_metrics(LibraryHandle handle) {
  std::byte record[AMBRELINK_VIDEO_METRICS_V1_SIZE];
  init_record(record);
  if (auto read = check(ambrelink_receiver_get_video_metrics_v1(handle, record)); !read) {
    return std::unexpected(read.error());
  }
  const auto valid = get_field<std::uint32_t>(record, 44);
  LibraryVideoMetrics metrics;
  if ((valid & 1u) != 0) {
    metrics.width = get_field<std::uint32_t>(record, 8);
    metrics.height = get_field<std::uint32_t>(record, 12);
  }
  if ((valid & 4u) != 0) {
    metrics.fps = get_field<double>(record, 32);
  }
  return metrics;
}

AmbrelinkResult<> receiver_control_playback(LibraryHandle handle, const LibraryControl& control) {
  std::byte record[AMBRELINK_PLAYBACK_CONTROL_V1_SIZE];
  init_record(record);
  put_field<std::uint64_t>(record, 8, control.token);
  put_field<std::uint32_t>(record, 16, static_cast<std::uint32_t>(control.action));
  put_field<std::uint64_t>(record, 24, control.seek_ms);
  put_field<double>(record, 32, control.value);
  return check(ambrelink_receiver_control_playback_v1(handle, record));
}

AmbrelinkResult<> receiver_request_end_playback(LibraryHandle handle) {
  return check(ambrelink_receiver_request_end_playback_v1(handle));
}

std::string receiver_copy_error(LibraryHandle handle) {
  const std::int32_t size = ambrelink_receiver_copy_error_v1(handle, nullptr, 0);
  if (size < 1 || static_cast<std::uint32_t>(size) > kCopyLimit) {
    return {};
  }
  std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
  const std::int32_t written =
      ambrelink_receiver_copy_error_v1(handle, buffer.data(), static_cast<std::uint32_t>(size));
  if (written < 1 || written > size) {
    return {};
  }
  return base::utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(written - 1)));
}

AmbrelinkResult<std::optional<MetadataCopy>> receiver_copy_metadata_json(LibraryHandle handle,
                                                                         std::uint64_t after) {
  constexpr int kMaxCalls = 4;
  std::vector<char> buffer;
  for (int call = 0; call < kMaxCalls; ++call) {
    std::uint64_t revision = 0;
    const std::int32_t needed = ambrelink_receiver_copy_metadata_json_v1(
        handle, after, buffer.empty() ? nullptr : buffer.data(),
        static_cast<std::uint32_t>(buffer.size()), &revision);
    if (needed < 0) {
      return std::unexpected(AmbrelinkError{needed});
    }
    if (needed == 0) {
      return std::optional<MetadataCopy>();
    }
    if (static_cast<std::uint32_t>(needed) > kCopyLimit) {
      return std::unexpected(AmbrelinkError{kBadTextOrSize});
    }
    if (static_cast<std::size_t>(needed) <= buffer.size()) {
      std::string_view text(buffer.data(), static_cast<std::size_t>(needed - 1));
      if (!base::is_valid_utf8(text)) {
        return std::unexpected(AmbrelinkError{kBadOutput});
      }
      return std::optional<MetadataCopy>(MetadataCopy{std::string(text), revision});
    }
    buffer.assign(static_cast<std::size_t>(needed), '\0');
  }
  return std::unexpected(AmbrelinkError{kTooManySizeRetries});
}

AmbrelinkResult<> receiver_teardown(LibraryHandle& handle, std::uint32_t timeout_ms) {
  if (auto stopped = check(ambrelink_receiver_request_stop_v1(handle)); !stopped) {
    return stopped;
  }
  if (auto waited = check(ambrelink_receiver_wait_stopped_v1(handle, timeout_ms)); !waited) {
    return waited;
  }
  return check(ambrelink_receiver_destroy_v1(&handle));
}

}  // namespace velmora::cast::ambrelink
