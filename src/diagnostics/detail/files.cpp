// File helpers of the state files.
#include "diagnostics/detail/files.h"

#include "records/app_paths.h"

namespace velmora::diagnostics::detail {

namespace fs = std::filesystem;

bool exists_by_metadata(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

std::string system_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c >> 4) == 0xe) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c >> 3) == 0x1e) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc >> 6) != 0x2) {
        return false;
      }
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = paths::read_file(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  if (!is_valid_utf8(*bytes)) {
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
    return std::unexpected(system_error_text(ec));
  }
  return {};
}

}  // namespace velmora::diagnostics::detail
