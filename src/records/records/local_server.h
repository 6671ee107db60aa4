// Records of the local servers (media library settings and counts, the file-transfer switch,
// service address, received files, WebDAV progress) with their JSON forms and their files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

struct MediaStats {
  json::Usize videos;
  json::Usize music;
  json::Usize images;
  json::Usize documents;
  // Display text made by the media library, e.g. "1.2 GB".
  std::string total_size;
};

struct MediaServerConfig {
  std::string path;
  std::uint16_t port = 0;
  // Both absent when the library runs without authentication.
  std::optional<std::string> username;
  // The password itself; only the file holds it protected.
  std::optional<std::string> password;
  MediaStats stats;
  bool auto_start = false;
};

struct TransferReceiveConfig {
  bool enabled = false;
};

struct TransferServiceInfo {
  std::string path;
  std::uint16_t port = 0;
  std::string ip;
  std::string service_role = "file_transfer";
};

struct IncomingFileTransferRecord {
  std::string id;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string remote_path;
  std::optional<std::string> local_file_path;
  std::string target_directory;
  std::string received_at;
  std::optional<std::string> from_ip;
  std::optional<std::string> from_device_id;
  std::optional<std::string> from_device_name;
  std::optional<std::string> from_device_type;
  // "share" for the media library, "file_transfer" for the inbox.
  std::optional<std::string> target_service_role;
  std::optional<std::string> username;
};

struct WebdavUploadProgress {
  std::string file_name;
  std::uint64_t file_size = 0;
  std::uint64_t uploaded_bytes = 0;
  std::uint64_t progress = 0;  // percent
  std::string status;          // "uploading", "success" or "error"
  std::string message;
};

struct WebdavDownloadProgress {
  std::string file_name;
  std::uint64_t file_size = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t progress = 0;  // percent
  std::string status;          // "downloading", "success" or "error"
  std::string message;
};

}  // namespace velmora::records

VELMORA_RECORDS_JSON(MediaStats,
                     field("videos", &R::videos),
                     field("music", &R::music),
                     field("images", &R::images),
                     field("documents", &R::documents),
                     field("total_size", &R::total_size));
VELMORA_RECORDS_JSON(MediaServerConfig,
                     field("path", &R::path),
                     field("port", &R::port),
                     field("username", &R::username),
                     field("password", &R::password),
                     field("stats", &R::stats),
                     field("auto_start", &R::auto_start));
VELMORA_RECORDS_JSON(TransferReceiveConfig, field("enabled", &R::enabled));
VELMORA_RECORDS_JSON(TransferServiceInfo,
                     field("path", &R::path),
                     field("port", &R::port),
                     field("ip", &R::ip),
                     field("serviceRole", &R::service_role));
VELMORA_RECORDS_JSON(IncomingFileTransferRecord,
                     field("id", &R::id),
                     field("fileName", &R::file_name),
                     field("fileSize", &R::file_size),
                     field("remotePath", &R::remote_path),
                     field("localFilePath", &R::local_file_path),
                     field("targetDirectory", &R::target_directory),
                     field("receivedAt", &R::received_at),
                     field("fromIp", &R::from_ip),
                     field("fromDeviceId", &R::from_device_id),
                     field("fromDeviceName", &R::from_device_name),
                     field("fromDeviceType", &R::from_device_type),
                     field("targetServiceRole", &R::target_service_role),
                     field("username", &R::username));
VELMORA_RECORDS_JSON(WebdavUploadProgress,
                     field("file_name", &R::file_name),
                     field("file_size", &R::file_size),
                     field("uploaded_bytes", &R::uploaded_bytes),
                     field("progress", &R::progress),
                     field("status", &R::status),
                     field("message", &R::message));
VELMORA_RECORDS_JSON(WebdavDownloadProgress,
                     field("file_name", &R::file_name),
                     field("file_size", &R::file_size),
                     field("downloaded_bytes", &R::downloaded_bytes),
                     field("progress", &R::progress),
                     field("status", &R::status),
                     field("message", &R::message));

// The log form of the settings never shows the password.
template <>
void velmora::json::append_log<velmora::records::MediaServerConfig>(
    std::string& out, const velmora::records::MediaServerConfig& value);

namespace velmora::records {

// ---- readers (JSON text; failures carry the position suffix) ---------------------------------

json::Result<MediaServerConfig> read_media_server_config(std::string_view text);

// The nested "stats" value (or element 4 of the array shape).
template <class Src>
json::Result<MediaStats> read_media_stats(Src& src) {
  return json::read_as<MediaStats>(src);
}

json::Result<TransferReceiveConfig> read_transfer_receive_config(std::string_view text);

// A JSON array of records, in array order; the first bad element fails the whole list.
json::Result<std::vector<IncomingFileTransferRecord>> read_incoming_records(std::string_view text);

template <class Src>
json::Result<IncomingFileTransferRecord> read_incoming_record(Src& src) {
  return json::read_as<IncomingFileTransferRecord>(src);
}

// ---- writers ------------------------------------------------------------------------------

// Pretty, with the password exactly as held: the file writer protects it first.
std::string write_media_server_config_pretty(const MediaServerConfig& config);
std::string encode_media_server_config(const MediaServerConfig& config);
// Answer of check_media_server_status: the settings, or the bare null.
std::string encode_media_server_status(const std::optional<MediaServerConfig>& config);
std::string encode_media_stats(const MediaStats& stats);

std::string write_transfer_receive_config_pretty(const TransferReceiveConfig& config);
// Payload of "file-transfer-receive-enabled-changed".
std::string encode_transfer_receive_config(const TransferReceiveConfig& config);

std::string encode_transfer_service_info(const TransferServiceInfo& info);
// Answer of check_transfer_server_status: the service, or the bare null.
std::string encode_transfer_server_status(const std::optional<TransferServiceInfo>& info);

std::string write_incoming_records_pretty(const std::vector<IncomingFileTransferRecord>& records);
std::string encode_incoming_records(const std::vector<IncomingFileTransferRecord>& records);
// Payload of "file-transfer-incoming-received".
std::string encode_incoming_record(const IncomingFileTransferRecord& record);

std::string encode_webdav_upload_progress(const WebdavUploadProgress& progress);
std::string encode_webdav_download_progress(const WebdavDownloadProgress& progress);

// Counts for a folder not scanned yet: zeros and "未扫描". The folder is not read; callers run
// it on the blocking pool.
MediaStats not_scanned_media_stats(std::string path);

// ---- the files --------------------------------------------------------------------------------

// "media_server.json" and "file_transfer_receive.json" in the user's .velmoracast folder.
std::filesystem::path media_server_config_path();
std::filesystem::path transfer_receive_config_path();
// "incoming_records.json" in "file-transfer" under the application-data folder.
std::expected<std::filesystem::path, std::string> incoming_records_path();

// Seals and opens the stored media password. The settings' owner provides it (the program's
// secure store); the records do not know where the key lives.
class PasswordSeal {
public:
  virtual ~PasswordSeal() = default;
  virtual std::expected<std::string, std::string> protect(std::string_view plain) const = 0;
  virtual std::expected<std::string, std::string> unprotect(std::string_view sealed) const = 0;
};

// The stored password form: the protected bytes as Base64. Fails rather than store it clear.
std::expected<std::string, std::string> protect_media_password(std::string_view password,
                                                               const PasswordSeal& seal);
// Opens a stored password; a value that does not decode and open is taken as plain text, so
// files written without protection still load.
std::string unprotect_media_password(std::string_view stored, const PasswordSeal& seal);

// The saved settings with the password opened, or nullopt for a missing, unreadable or
// malformed file (no message: the library then simply does not start by itself).
std::optional<MediaServerConfig> load_media_server_config(const PasswordSeal& seal);
// Writes the settings pretty with the password protected, replacing the file atomically.
std::expected<void, std::string> save_media_server_config(const MediaServerConfig& config,
                                                          const PasswordSeal& seal);

// "enabled" of the saved switch; true when the file is missing, unreadable or malformed.
bool get_transfer_receive_enabled();
std::expected<void, std::string> save_transfer_receive_config(bool enabled);

// The received-file records in file order; empty when the file does not exist.
std::expected<std::vector<IncomingFileTransferRecord>, std::string>
load_incoming_file_transfer_records();
std::expected<void, std::string>
save_incoming_transfer_records(const std::vector<IncomingFileTransferRecord>& records);

// What an update does with a records file that fails to load.
enum class BrokenRecordsFile {
  replace,  // keep it as "incoming_records.json.bak" and start from an empty list
  fail,     // answer the load's failure and leave the file as it is
};

// Load, change and save under one process-wide lock, so concurrent arrivals never drop each
// other's records. `change` answers whether it changed the list (false skips the write).
std::expected<void, std::string> update_incoming_transfer_records(
    const std::function<bool(std::vector<IncomingFileTransferRecord>&)>& change,
    BrokenRecordsFile on_broken = BrokenRecordsFile::replace);

// Appends the record unless one with the same "id" is already listed.
std::expected<void, std::string>
add_incoming_transfer_record(const IncomingFileTransferRecord& record);

}  // namespace velmora::records
