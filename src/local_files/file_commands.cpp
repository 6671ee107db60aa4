// Paths arrive as the user typed or copied them: trimmed here, resolved when they exist, and
// handed to the opener as one argument of a list.
#include "local_files/file_commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "base/hex.h"
#include "base/os_error.h"
#include "base/page_path.h"
#include "base/utf8.h"
#include "logging/logging.h"

namespace velmora::local_files {

namespace fs = std::filesystem;

namespace {

// The final absolute path, or the input when it cannot be resolved.
fs::path resolve_or_keep(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view text) {
  static constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  static constexpr std::string_view kVerbatim = "\\\\?\\";
  if (text.starts_with(kUnc)) {
    return "\\\\" + std::string(text.substr(kUnc.size()));
  }
  if (text.starts_with(kVerbatim)) {
    return std::string(text.substr(kVerbatim.size()));
  }
  return std::string(text);
}

std::string normalised_path_text(std::string_view path) {
  fs::path trimmed(std::string(base::trim_unicode_space(path)));
  return strip_verbatim_prefix(base::path_text(resolve_or_keep(trimmed)));
}

std::expected<void, std::string> open_file_externally(const app::Launcher& launch,
                                                      std::string_view path) {
  const std::string target = normalised_path_text(path);
  std::error_code ec;
  // The opener starts detached and cannot report a missing file, so it is checked here; the
  // numbers are the shell's codes for "file not found" and "no program could start". A name
  // holding NUL does not exist: the system calls would use the text before it.
  if (target.empty() || base::has_nul(path) || !fs::exists(target, ec)) {
    return std::unexpected(std::string("打开文件失败，ShellExecuteW 返回 2"));
  }
  if (!app::open_video_file(launch, target)) {
    return std::unexpected(std::string("打开文件失败，ShellExecuteW 返回 31"));
  }
  return {};
}

void open_folder_and_select(const app::Launcher& launch, const std::string& path) {
  auto logger = logging::app_logger();
  logger->info("[FileReveal] shell select path={}", path);
  if (auto started = app::show_in_folder(launch, path); !started) {
    logger->warn("[FileReveal] shell select failed error={} path={}", started.error(), path);
  }
}

std::expected<void, std::string> reveal_file_in_explorer(const app::Launcher& launch,
                                                         std::string_view path) {
  auto logger = logging::app_logger();
  const std::string trimmed(base::trim_unicode_space(path));
  logger->info("[FileReveal] request path={}", trimmed);
  if (!base::names_regular_file(trimmed)) {
    logger->warn("[FileReveal] target missing path={}", trimmed);
    return std::unexpected(std::string("文件不存在"));
  }
  const fs::path resolved = resolve_or_keep(trimmed);
  logger->info("[FileReveal] resolved path={}", resolved.string());
  const std::string shown = strip_verbatim_prefix(base::path_text(resolved));
  logger->info("[FileReveal] explorer path={}", shown);
  open_folder_and_select(launch, shown);
  return {};
}

std::expected<void, std::string> delete_local_file(const std::string& path) {
  // Used exactly as given: a name holding NUL does not exist.
  if (base::has_nul(path)) {
    return std::unexpected(std::string("文件不存在"));
  }
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    return std::unexpected(std::string("文件不存在"));
  }
  if (fs::is_directory(status)) {
    return std::unexpected(std::string("当前仅支持删除文件"));
  }
  // unlink never takes a folder: one swapped in since the check stays.
  if (::unlink(path.c_str()) != 0) {
    const int error = errno;
    if (error == EISDIR) {
      return std::unexpected(std::string("当前仅支持删除文件"));
    }
    return std::unexpected("删除文件失败: " + base::os_error_text(error));
  }
  return {};
}

std::expected<std::string, std::string> read_local_file_bytes(std::string_view path) {
  auto bytes = base::read_regular_file(base::trim_unicode_space(path), kPreviewLimitBytes);
  if (bytes) {
    return std::move(*bytes);
  }
  const int err = bytes.error().error;
  switch (bytes.error().kind) {
  case base::FileOpenFailure::missing:
  case base::FileOpenFailure::not_regular:
  case base::FileOpenFailure::forbidden:
    return std::unexpected(std::string("文件不存在"));
  case base::FileOpenFailure::stat_failed:
    return std::unexpected("读取文件信息失败: " + base::os_error_text(err));
  case base::FileOpenFailure::too_large:
    return std::unexpected(std::string("文件过大，无法预览"));
  case base::FileOpenFailure::open_failed:
  case base::FileOpenFailure::read_failed:
    break;
  }
  return std::unexpected("读取文件失败: " + base::os_error_text(err));
}

std::string bytes_json_array(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
  return out;
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < uri_list.size()) {
    auto end = uri_list.find('\n', pos);
    std::string_view line = uri_list.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? uri_list.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    static constexpr std::string_view kScheme = "file://";
    if (line.size() < kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), line.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      continue;
    }
    std::string_view rest = line.substr(kScheme.size());
    // Only this computer's files: an empty host or "localhost".
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      continue;
    }
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
      continue;
    }
    std::string_view encoded = rest.substr(slash);
    std::string decoded;
    bool valid = true;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '%') {
        int hi = i + 2 < encoded.size() ? base::hex_digit_value(encoded[i + 1]) : -1;
        int lo = i + 2 < encoded.size() ? base::hex_digit_value(encoded[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          valid = false;
          break;
        }
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        decoded += encoded[i];
      }
    }
    if (!valid || decoded.empty() || decoded.find('\0') != std::string::npos) {
      continue;
    }
    out.push_back(base::path_text(fs::path(decoded)));
  }
  return out;
}

std::expected<std::vector<std::string>, std::string>
read_clipboard_file_paths(const UriListReader& read_uri_list) {
  if (!read_uri_list) {
    return std::unexpected(std::string("读取剪贴板失败"));
  }
  auto text = read_uri_list();
  if (!text) {
    return std::unexpected(std::string("读取剪贴板失败"));
  }
  if (!*text) {
    return std::vector<std::string>{};
  }
  return paths_from_uri_list(**text);
}

}  // namespace velmora::local_files
