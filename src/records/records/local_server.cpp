// JSON forms and files of the local servers' records.
#include "records/records/local_server.h"

#include <mutex>
#include <system_error>

#include "base/base64.h"
#include "records/app_paths.h"

template <>
void velmora::json::append_log<velmora::records::MediaServerConfig>(
    std::string& out, const velmora::records::MediaServerConfig& value) {
  out += "MediaServerConfig { path: ";
  append_log(out, value.path);
  out += ", port: ";
  append_log(out, value.port);
  out += ", username: ";
  append_log(out, value.username);
  out += ", password: ";
  out += value.password ? "Some(<redacted>)" : "None";
  out += ", stats: ";
  append_log(out, value.stats);
  out += ", auto_start: ";
  append_log(out, value.auto_start);
  out += " }";
}

namespace velmora::records {

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return {};
}

// Serialises every load-modify-save of the received-file list in this process.
std::mutex& incoming_records_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

json::Result<MediaServerConfig> read_media_server_config(std::string_view text) {
  return json::from_text<MediaServerConfig>(text);
}

json::Result<TransferReceiveConfig> read_transfer_receive_config(std::string_view text) {
  return json::from_text<TransferReceiveConfig>(text);
}

json::Result<std::vector<IncomingFileTransferRecord>> read_incoming_records(std::string_view text) {
  return json::from_text<std::vector<IncomingFileTransferRecord>>(text);
}

std::string write_media_server_config_pretty(const MediaServerConfig& config) {
  return json::to_pretty(config);
}

std::string encode_media_server_config(const MediaServerConfig& config) {
  return json::to_compact(config);
}

std::string encode_media_server_status(const std::optional<MediaServerConfig>& config) {
  return json::to_compact(config);
}

std::string encode_media_stats(const MediaStats& stats) {
  return json::to_compact(stats);
}

std::string write_transfer_receive_config_pretty(const TransferReceiveConfig& config) {
  return json::to_pretty(config);
}

std::string encode_transfer_receive_config(const TransferReceiveConfig& config) {
  return json::to_compact(config);
}

std::string encode_transfer_service_info(const TransferServiceInfo& info) {
  return json::to_compact(info);
}

std::string encode_transfer_server_status(const std::optional<TransferServiceInfo>& info) {
  return json::to_compact(info);
}

std::string write_incoming_records_pretty(const std::vector<IncomingFileTransferRecord>& records) {
  return json::to_pretty(records);
}

std::string encode_incoming_records(const std::vector<IncomingFileTransferRecord>& records) {
  return json::to_compact(records);
}

std::string encode_incoming_record(const IncomingFileTransferRecord& record) {
  return json::to_compact(record);
}

std::string encode_webdav_upload_progress(const WebdavUploadProgress& progress) {
  return json::to_compact(progress);
}

std::string encode_webdav_download_progress(const WebdavDownloadProgress& progress) {
  return json::to_compact(progress);
}

MediaStats not_scanned_media_stats(std::string /*path*/) {
  return MediaStats{0, 0, 0, 0, "未扫描"};
}

fs::path media_server_config_path() {
  return paths::velmoracast_dir() / "media_server.json";
}

fs::path transfer_receive_config_path() {
  return paths::velmoracast_dir() / "file_transfer_receive.json";
}

std::expected<fs::path, std::string> incoming_records_path() {
  auto dir = paths::app_data_dir();
  if (!dir) {
    return std::unexpected(dir.error());
  }
  return *dir / "file-transfer" / "incoming_records.json";
}

std::expected<std::string, std::string> protect_media_password(std::string_view password,
                                                               const PasswordSeal& seal) {
  auto sealed = seal.protect(password);
  if (!sealed) {
    return std::unexpected(sealed.error());
  }
  return base::base64_encode(*sealed);
}

std::string unprotect_media_password(std::string_view stored, const PasswordSeal& seal) {
  auto sealed = base::base64_decode(stored);
  if (!sealed) {
    return std::string(stored);
  }
  auto plain = seal.unprotect(*sealed);
  return plain ? *plain : std::string(stored);
}

std::optional<MediaServerConfig> load_media_server_config(const PasswordSeal& seal) {
  auto text = paths::read_file(media_server_config_path());
  if (!text) {
    return std::nullopt;
  }
  auto config = read_media_server_config(*text);
  if (!config) {
    return std::nullopt;
  }
  if (config->password) {
    config->password = unprotect_media_password(*config->password, seal);
  }
  return *config;
}

std::expected<void, std::string> save_media_server_config(const MediaServerConfig& config,
                                                          const PasswordSeal& seal) {
  fs::path file = media_server_config_path();
  if (auto made = create_folder(file.parent_path()); !made) {
    return made;
  }
  MediaServerConfig stored = config;
  if (stored.password) {
    auto protected_text = protect_media_password(*stored.password, seal);
    if (!protected_text) {
      return std::unexpected(protected_text.error());
    }
    stored.password = std::move(*protected_text);
  }
  return paths::write_file_atomic(file, write_media_server_config_pretty(stored),
                                  paths::FileAccess::owner_only);
}

bool get_transfer_receive_enabled() {
  auto text = paths::read_file(transfer_receive_config_path());
  if (!text) {
    return true;
  }
  // Only an object with a boolean "enabled" switches: the record reader's array form does not.
  auto value = json::parse(*text);
  if (!value || !value->is_object()) {
    return true;
  }
  auto config = read_transfer_receive_config(*text);
  return config ? config->enabled : true;
}

std::expected<void, std::string> save_transfer_receive_config(bool enabled) {
  fs::path file = transfer_receive_config_path();
  if (auto made = create_folder(file.parent_path()); !made) {
    return made;
  }
  return paths::write_file_atomic(file, write_transfer_receive_config_pretty({.enabled = enabled}));
}

std::expected<std::vector<IncomingFileTransferRecord>, std::string>
load_incoming_file_transfer_records() {
  auto file = incoming_records_path();
  if (!file) {
    return std::unexpected("Failed to resolve app data dir: " + file.error());
  }
  std::error_code ec;
  if (!fs::exists(*file, ec) && !ec) {
    return std::vector<IncomingFileTransferRecord>{};
  }
  // Reading a folder "succeeds" with no bytes; it must fail as unreadable, not as bad JSON.
  if (fs::is_directory(*file, ec)) {
    return std::unexpected("Failed to read incoming transfer records: " +
                           std::make_error_code(std::errc::is_a_directory).message());
  }
  auto text = paths::read_file(*file);
  if (!text) {
    return std::unexpected("Failed to read incoming transfer records: " + text.error());
  }
  auto records = read_incoming_records(*text);
  if (!records) {
    return std::unexpected("Failed to parse incoming transfer records: " + records.error());
  }
  return records;
}

std::expected<void, std::string>
save_incoming_transfer_records(const std::vector<IncomingFileTransferRecord>& records) {
  auto file = incoming_records_path();
  if (!file) {
    return std::unexpected("Failed to resolve app data dir: " + file.error());
  }
  if (auto made = create_folder(file->parent_path()); !made) {
    return std::unexpected("Failed to create incoming records dir: " + made.error());
  }
  if (auto written = paths::write_file_atomic(*file, write_incoming_records_pretty(records));
      !written) {
    return std::unexpected("Failed to write incoming transfer records: " + written.error());
  }
  return {};
}

std::expected<void, std::string> update_incoming_transfer_records(
    const std::function<bool(std::vector<IncomingFileTransferRecord>&)>& change,
    BrokenRecordsFile on_broken) {
  std::lock_guard lock(incoming_records_mutex());
  auto file = incoming_records_path();
  if (!file) {
    return std::unexpected("Failed to resolve app data dir: " + file.error());
  }
  std::vector<IncomingFileTransferRecord> records;
  if (auto loaded = load_incoming_file_transfer_records()) {
    records = std::move(*loaded);
  } else if (on_broken == BrokenRecordsFile::fail) {
    return std::unexpected(std::move(loaded.error()));
  } else {
    // Keep the unreadable history instead of overwriting it with the new list.
    fs::path backup = *file;
    backup += ".bak";
    std::error_code ec;
    fs::rename(*file, backup, ec);
    if (ec) {
      return std::unexpected("Failed to back up incoming transfer records: " + ec.message());
    }
  }
  if (!change(records)) {
    return {};
  }
  return save_incoming_transfer_records(records);
}

std::expected<void, std::string>
add_incoming_transfer_record(const IncomingFileTransferRecord& record) {
  return update_incoming_transfer_records([&](std::vector<IncomingFileTransferRecord>& records) {
    for (const auto& existing : records) {
      if (existing.id == record.id) {
        return false;
      }
    }
    records.push_back(record);
    return true;
  });
}

}  // namespace velmora::records
