// File helpers of the state files.
#include "diagnostics/detail/files.h"

#include "base/os_error.h"
#include "base/utf8.h"
#include "records/app_paths.h"

namespace velmora::diagnostics::detail {

namespace fs = std::filesystem;

bool exists_by_metadata(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = paths::read_file(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  if (!base::is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

std::optional<json::Value> read_json_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) {
    return std::nullopt;
  }
  auto value = json::parse(*text);
  if (!value) {
    return std::nullopt;
  }
  return std::move(*value);
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec)) {
    if (!ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return std::unexpected(base::os_error_text(ec));
  }
  return {};
}

}  // namespace velmora::diagnostics::detail
