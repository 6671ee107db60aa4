// Received-upload records and the removal of the transfer folders.
#include "local_servers/inbox/incoming_records.h"

#include <ctime>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "base/utf8.h"

namespace velmora::inbox {

namespace {

namespace fs = std::filesystem;

// The last component as the path's components see it: a trailing "/" names the same entry,
// "." and ".." name none.
std::string last_component(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  auto slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name == "." || name == ".." || !base::is_valid_utf8(name)) {
    return {};
  }
  return name;
}

std::int64_t unix_millis(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> visible_header_value(std::optional<std::string_view> raw) {
  if (!raw) {
    return std::nullopt;
  }
  for (char ch : *raw) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) {
      return std::nullopt;
    }
  }
  return std::string(*raw);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t fraction = nanos % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string out = text;
  if (fraction != 0) {
    char digits[16];
    if (fraction % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(fraction / 1'000'000));
    } else if (fraction % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction / 1'000));
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    }
    out += digits;
  }
  out += "+00:00";
  return out;
}

records::IncomingFileTransferRecord build_incoming_record(const IncomingUpload& upload,
                                                          const WallClock& now) {
  records::IncomingFileTransferRecord record;
  const std::uint64_t size = upload.disk_size.value_or(0);
  std::string id(relative_request_path(upload.decoded_path));
  for (char& c : id) {
    if (c == '/' || c == '\\') {
      c = '_';
    }
  }
  record.id = id + "-" + std::to_string(size) + "-" + std::to_string(unix_millis(now()));
  record.file_name = last_component(upload.local_path);
  record.file_size = size;
  record.remote_path = upload.decoded_path;
  record.local_file_path = base::path_text(upload.local_path);
  record.target_directory =
      upload.kind == InboxKind::messages ? "/VelmoraCast_Messages" : "/VelmoraCast_Files";
  record.received_at = rfc3339_utc(now());
  record.from_ip = upload.sender.sender_ip;
  record.from_device_id = upload.sender.device_id;
  record.from_device_name = upload.sender.device_name;
  record.from_device_type = upload.sender.device_type;
  record.target_service_role = upload.target_service_role;
  record.username = upload.username;
  return record;
}

std::expected<void, std::string>
append_incoming_transfer_record(const records::IncomingFileTransferRecord& record) {
  return records::add_incoming_transfer_record(record);
}

std::expected<void, std::string> remove_incoming_file_transfer_record(std::string_view record_id) {
  return records::update_incoming_transfer_records(
      [record_id](std::vector<records::IncomingFileTransferRecord>& list) {
        std::erase_if(list, [record_id](const auto& r) { return r.id == record_id; });
        return true;
      },
      records::BrokenRecordsFile::fail);
}

std::expected<void, std::string> remove_transfer_data_dirs(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    return {};
  }
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
    if (ec) {
      return std::unexpected("Failed to remove dir " + path.string() + ": " +
                             base::os_error_text(ec));
    }
    return {};
  }
  fs::remove(path, ec);
  if (ec) {
    return std::unexpected("Failed to remove file " + path.string() + ": " +
                           base::os_error_text(ec));
  }
  return {};
}

}  // namespace velmora::inbox
