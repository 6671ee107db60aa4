// The records of received uploads: built from a finished upload, appended to
// "incoming_records.json" under the one process-wide records lock, removed by id; and the
// removal of the transfer feature's folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_servers/inbox/incoming_names.h"
#include "records/records/local_server.h"

namespace velmora::inbox {

// The four x-qzc-* request headers, each kept only when it holds visible ASCII and tabs.
struct SenderHeaders {
  std::optional<std::string> sender_ip;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> device_type;
};

// A header's value when it is made of visible ASCII characters and tabs only.
std::optional<std::string> visible_header_value(std::optional<std::string_view> raw);

// One upload that ended in an inbox folder with a success status.
struct IncomingUpload {
  std::string decoded_path;  // after every rewrite, with its leading "/"
  std::filesystem::path local_path;
  std::optional<std::uint64_t> disk_size;
  InboxKind kind = InboxKind::files;
  SenderHeaders sender;
  std::string target_service_role;      // "file_transfer" or "share"
  std::optional<std::string> username;  // the media library's authenticated user
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The record of `upload`; the clock is read twice, for "id" first, then for "receivedAt".
records::IncomingFileTransferRecord build_incoming_record(
    const IncomingUpload& upload,
    const WallClock& now = [] { return std::chrono::system_clock::now(); });

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits as needed.
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// Adds the record unless one with the same id is stored; a records file that does not load is
// kept as ".bak" and replaced by a list holding this record.
std::expected<void, std::string>
append_incoming_transfer_record(const records::IncomingFileTransferRecord& record);

// Drops every record whose id is `record_id` and writes the list back, also when nothing
// matched. A records file that does not load is the failure, and is left as it is.
std::expected<void, std::string> remove_incoming_file_transfer_record(std::string_view record_id);

// Removes the folder with its content, or the file; nothing there is success. A symbolic link
// is removed itself, never followed.
std::expected<void, std::string> remove_transfer_data_dirs(const std::filesystem::path& path);

}  // namespace velmora::inbox
