// The history reader works on whole files: the logger caps each at 5 MiB, and the log window
// asks at most a few times a second.
#include "logs/log_history.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/session_id.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "logging/logging.h"
#include "logs/zip_writer.h"
#include "records/app_paths.h"

namespace velmora::logs {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

void log_message(std::string_view msg, const std::optional<std::string>& level) {
  const std::string text = level.value_or("info");
  auto chosen = spdlog::level::info;
  if (text == "error") {
    chosen = spdlog::level::err;
  } else if (text == "warn") {
    chosen = spdlog::level::warn;
  } else if (text == "debug") {
    chosen = spdlog::level::debug;
  }
  auto logger = logging::app_logger();
  if (logger->should_log(chosen)) {
    logger->log(chosen, "[Frontend][session:{}] {}", app::format_file_stamp(), msg);
  }
}

std::optional<std::string> take_bracketed_field(std::string_view& text) {
  if (text.empty() || text.front() != '[') {
    return std::nullopt;
  }
  auto close = text.find(']', 1);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  std::string field(text.substr(1, close - 1));
  text.remove_prefix(close + 1);
  return field;
}

bool is_log_header_line(std::string_view line) {
  return line.size() >= 25 && line[0] == '[' && line[12] == '[' && line[22] == '[' &&
         line[11] == ']' && line[21] == ']';
}

std::string_view classify_log_source(std::string_view message) {
  const std::string lower = lower_ascii(message);
  auto has_lower = [&](std::string_view needle) {
    return lower.find(needle) != std::string::npos;
  };
  auto has = [&](std::string_view needle) {
    return message.find(needle) != std::string_view::npos;
  };
  if (has_lower("adb") || has_lower("mediaserver") || has_lower("ffmpeg") || has_lower("sidecar")) {
    return "sidecar";
  }
  if (has("[Frontend]") || has("[UI Error]") || has("[Global Error]")) {
    return "frontend";
  }
  if (has("[Debug Startup]") || has("[Debug Runtime]") || has("[Crash Recovery]") ||
      has_lower("panic") || has_lower("abnormal exit")) {
    return "runtime";
  }
  if (has("[RTSP")) {
    return "rtsp";
  }
  if (has("[Native WebRTC]") || has("[WebRTC")) {
    return "webrtc";
  }
  return "core";
}

std::optional<records::DebugLogEntry> parse_log_entry(std::string_view header,
                                                      std::string_view continuation) {
  std::string_view rest = header;
  auto date = take_bracketed_field(rest);
  if (!date) {
    return std::nullopt;
  }
  auto time = take_bracketed_field(rest);
  if (!time) {
    return std::nullopt;
  }
  auto level = take_bracketed_field(rest);
  if (!level) {
    return std::nullopt;
  }
  if (!take_bracketed_field(rest)) {
    return std::nullopt;
  }
  std::string_view head = base::trim_unicode_space(rest);
  std::string_view tail = base::trim_unicode_space(continuation);
  std::string message;
  if (tail.empty()) {
    message = std::string(head);
  } else if (head.empty()) {
    message = std::string(tail);
  } else {
    message = std::string(head) + "\n" + std::string(tail);
  }
  if (base::trim_unicode_space(message).empty()) {
    return std::nullopt;
  }
  records::DebugLogEntry entry;
  entry.timestamp = *date + "T" + *time;
  entry.level = lower_ascii(*level);
  static constexpr std::string_view kMarker = "[session:";
  if (auto at = message.find(kMarker); at != std::string::npos) {
    auto start = at + kMarker.size();
    if (auto end = message.find(']', start); end != std::string::npos) {
      entry.session_id = message.substr(start, end - start);
    }
  }
  entry.source = std::string(classify_log_source(message));
  entry.message = std::move(message);
  return entry;
}

std::vector<records::DebugLogEntry> parse_log_text(std::string_view text) {
  std::vector<records::DebugLogEntry> entries;
  std::optional<std::string_view> pending;
  std::string continuation;
  auto flush = [&] {
    if (pending) {
      if (auto entry = parse_log_entry(*pending, continuation)) {
        entries.push_back(std::move(*entry));
      }
    }
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto lf = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // A final line feed ends the last line; it does not start an empty one.
    if (lf == std::string_view::npos && line.empty()) {
      break;
    }
    if (is_log_header_line(line)) {
      flush();
      pending = line;
      continuation.clear();
    } else if (pending) {
      if (!continuation.empty()) {
        continuation += '\n';
      }
      continuation += line;
    }
    if (lf == std::string_view::npos) {
      break;
    }
    pos = lf + 1;
  }
  flush();
  return entries;
}

std::vector<fs::path> collect_log_files(const std::vector<fs::path>& listing) {
  std::vector<fs::path> out;
  for (const auto& path : listing) {
    if (lower_ascii(path.extension().string()) == ".log") {
      out.push_back(path);
    }
  }
  return out;
}

std::expected<std::vector<records::DebugLogEntry>, std::string>
get_recent_debug_log_history(const LogDirFn& log_dir, std::optional<std::uint64_t> limit) {
  auto folder = log_dir();
  if (!folder) {
    return std::unexpected("Failed to get app log dir: " + folder.error());
  }
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) {
    return std::unexpected("Failed to read app log dir " + base::path_text(*folder) + ": " +
                           base::os_error_text(ec));
  }
  std::vector<fs::path> listing;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    listing.push_back(it->path());
  }
  auto files = collect_log_files(listing);
  if (files.empty()) {
    return std::unexpected(std::string("当前没有找到可读取的日志文件"));
  }

  struct Candidate {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };

  std::vector<Candidate> candidates;
  for (auto& path : files) {
    std::error_code mec;
    auto when = fs::last_write_time(path, mec);
    candidates.push_back({path, mec ? std::nullopt : std::optional(when)});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (!a.modified || !b.modified) {
      return a.modified.has_value() && !b.modified.has_value();
    }
    return *a.modified > *b.modified;
  });
  const std::uint64_t keep = std::min(limit.value_or(kDefaultHistoryLimit), kMaxHistoryLimit);
  for (const auto& candidate : candidates) {
    auto text = paths::read_file(candidate.path);
    if (!text) {
      return std::unexpected("Failed to read app log file " + base::path_text(candidate.path) +
                             ": " + text.error());
    }
    if (!base::is_valid_utf8(*text)) {
      return std::unexpected("Failed to read app log file " + base::path_text(candidate.path) +
                             ": stream did not contain valid UTF-8");
    }
    auto entries = parse_log_text(*text);
    if (entries.size() > keep) {
      entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(keep));
    }
    if (!entries.empty()) {
      return entries;
    }
  }
  return std::unexpected("未找到可解析的应用日志文件，最后检查文件=" +
                         base::path_text(candidates.back().path));
}

std::expected<void, std::string> save_debug_log_view(const std::string& save_path,
                                                     std::string_view content) {
  fs::path target(save_path);
  if (target.has_parent_path()) {
    if (auto ec = paths::make_private_dir(target.parent_path())) {
      return std::unexpected("Failed to create debug log export dir: " + base::os_error_text(ec));
    }
  }
  // The view holds log lines: this user's alone, like the log itself.
  if (auto wrote = paths::write_private_file(target, content); !wrote) {
    return std::unexpected("Failed to write debug log view: " + wrote.error());
  }
  auto logger = logging::app_logger();
  if (logger->should_log(spdlog::level::info)) {
    logger->info("[Debug Runtime][session:{}] exported_live_debug_logs={}",
                 app::format_file_stamp(), save_path);
  }
  return {};
}

}  // namespace velmora::logs
