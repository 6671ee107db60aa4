// The child's PATH is built here and passed through ProcessSpec::env, never by changing the
// application's own environment, which other threads read.
#include "adb/adb_helpers.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/session_id.h"
#include "base/utf8.h"
#include "logging/logging.h"

namespace velmora::adb {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  struct stat st {};

  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string shorten(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return std::string(text);
  }
  return std::string(cut_at_char_boundary(text, limit)) + "...";
}

std::mutex override_mutex;
std::optional<fs::path> resource_override;

std::optional<fs::path> resource_dir_override() {
  std::lock_guard lock(override_mutex);
  return resource_override;
}

}  // namespace

void set_resource_dir_override(std::optional<fs::path> dir) {
  std::lock_guard lock(override_mutex);
  resource_override = std::move(dir);
}

AdbEnvironment default_adb_environment(const diagnostics::Context& ctx) {
  AdbEnvironment env;
  env.resource_dir = [ctx]() -> diagnostics::PathResult {
    if (auto dir = resource_dir_override()) {
      return *dir;
    }
    if (!ctx.resource_dir) {
      return std::unexpected(std::string("no resource folder"));
    }
    return ctx.resource_dir();
  };
  env.find_sidecar = [ctx]() -> std::expected<fs::path, std::string> {
    std::vector<fs::path> candidates;
    if (auto dir = resource_dir_override()) {
      candidates.push_back(*dir / "binaries" / "adb");
    }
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
    if (!base::is_valid_utf8(text)) {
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

std::expected<base::ProcessSpec, std::string> build_adb_command(const AdbEnvironment& env) {
  auto program = env.find_sidecar ? env.find_sidecar()
                                  : std::expected<fs::path, std::string>(std::unexpected(""));
  if (!program) {
    return std::unexpected(std::string(kMissingAdbText));
  }
  base::ProcessSpec entry;
  entry.argv = {program->string()};
  entry.stdout_mode = base::Stdio::null;
  entry.stderr_mode = base::Stdio::null;
  auto resources = env.resource_dir ? env.resource_dir() : diagnostics::PathResult();
  if (!env.resource_dir || !resources) {
    return entry;
  }
  std::string binaries = base::path_text(*resources / "binaries");
  std::string old_path = env.read_path_env ? env.read_path_env().value_or("") : "";
  entry.env.emplace_back("PATH", prepend_search_path(binaries, old_path));
  return entry;
}

void log_adb_sidecar(std::string_view message) {
  auto logger = logging::get("velmoracast_desktop");
  if (logger->should_log(spdlog::level::info)) {
    logger->info("[ADB Sidecar][session:{}] {}", app::format_file_stamp(), message);
  }
}

void log_adb_sidecar_warning(std::string_view message) {
  logging::get("velmoracast_desktop")
      ->warn("[ADB Sidecar][session:{}] {}", app::format_file_stamp(), message);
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
  std::string text = base::utf8_lossy(bytes);
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  std::string_view trimmed = base::trim_unicode_space(text);
  if (trimmed.empty()) {
    return "empty";
  }
  return shorten(trimmed, 220);
}

std::string truncate_for_log(std::string_view text) {
  return shorten(base::trim_unicode_space(text), 300);
}

}  // namespace velmora::adb
