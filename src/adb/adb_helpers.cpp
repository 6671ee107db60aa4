// The child's PATH is built here and passed through ChildSpec::set_env, never by changing the
// application's own environment, which other threads read.
#include "adb/adb_helpers.h"

#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/session_id.h"
#include "diagnostics/debug_settings.h"
#include "logging/logging.h"
#include "records/records/text_helpers.h"

namespace velmora::adb {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  struct stat st {};

  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The length of the valid UTF-8 sequence at `i`, 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    return 1;
  }
  std::size_t len = 0;
  unsigned min = 0;
  std::uint32_t cp = 0;
  if ((c & 0xe0) == 0xc0) {
    len = 2;
    min = 0x80;
    cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    min = 0x800;
    cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4;
    min = 0x10000;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (cc & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  return len;
}

std::string shorten(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return std::string(text);
  }
  return std::string(cut_at_char_boundary(text, limit)) + "...";
}

}  // namespace

AdbEnvironment default_adb_environment(const diagnostics::Context& ctx) {
  AdbEnvironment env;
  env.resource_dir = ctx.resource_dir;
  env.find_sidecar = [ctx]() -> std::expected<fs::path, std::string> {
    std::vector<fs::path> candidates;
    if (ctx.executable_path) {
      if (auto exe = ctx.executable_path()) {
        candidates.push_back(exe->parent_path() / "adb");
      }
    }
    if (ctx.resource_dir) {
      if (auto res = ctx.resource_dir()) {
        candidates.push_back(*res / "binaries" / "adb");
      }
    }
    candidates.emplace_back("/usr/lib/android-sdk/platform-tools/adb");
    candidates.emplace_back("/usr/bin/adb");
    for (const auto& candidate : candidates) {
      if (is_executable_file(candidate)) {
        return candidate;
      }
    }
    return std::unexpected(std::string("adb not found"));
  };
  env.read_path_env = []() -> std::optional<std::string> {
    const char* value = std::getenv("PATH");
    if (value == nullptr) {
      return std::nullopt;
    }
    std::string text(value);
    if (utf8_lossy(text) != text) {
      return std::nullopt;
    }
    return text;
  };
  return env;
}

std::string prepend_search_path(std::string_view first, std::string_view rest) {
  std::string out(first);
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto colon = rest.find(':', pos);
    auto element =
        rest.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (!element.empty()) {
      out += ':';
      out += element;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    pos = colon + 1;
  }
  return out;
}

std::expected<host_query::ChildSpec, std::string> build_adb_command(const AdbEnvironment& env) {
  auto program = env.find_sidecar ? env.find_sidecar()
                                  : std::expected<fs::path, std::string>(std::unexpected(""));
  if (!program) {
    return std::unexpected(std::string(kMissingAdbText));
  }
  host_query::ChildSpec entry;
  entry.program = *program;
  auto resources = env.resource_dir ? env.resource_dir() : diagnostics::PathResult();
  if (!env.resource_dir || !resources) {
    return entry;
  }
  std::string binaries = records::collect_path_strings({*resources / "binaries"}).front();
  std::string old_path = env.read_path_env ? env.read_path_env().value_or("") : "";
  entry.set_env.emplace_back("PATH", prepend_search_path(binaries, old_path));
  return entry;
}

void log_adb_sidecar(std::string_view message) {
  auto logger = logging::get("velmoracast_desktop");
  if (logger->should_log(spdlog::level::info)) {
    logger->info("[ADB Sidecar][session:{}] {}", app::format_file_stamp(), message);
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return text.substr(0, cut);
}

std::string summarize_adb_output(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  std::string_view trimmed = diagnostics::trim_unicode_space(text);
  if (trimmed.empty()) {
    return "empty";
  }
  return shorten(trimmed, 220);
}

std::string truncate_for_log(std::string_view text) {
  return shorten(diagnostics::trim_unicode_space(text), 300);
}

}  // namespace velmora::adb
