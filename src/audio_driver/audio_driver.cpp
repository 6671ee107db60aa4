// Each command runs its child programs to their end on the calling thread; nothing is kept
// between calls.
#include "audio_driver/audio_driver.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "base/process.h"
#include "base/utf8.h"

namespace velmora::audio_driver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeviceWord = "BlackHole";
constexpr std::string_view kDefaultOutputLine = "Default Output Device: Yes";
constexpr std::string_view kRestartAudio =
    "launchctl kickstart -k system/com.apple.audio.coreaudiod >/dev/null 2>&1 || killall "
    "coreaudiod >/dev/null 2>&1 || true";

struct Ran {
  bool success = false;
  std::string out;
  std::string err;
};

// A start failure reads "<program>: <system error>"; the answers carry the system error alone.
std::expected<Ran, std::string> run_program(const std::string& program,
                                            std::vector<std::string> args) {
  base::ProcessSpec launch;
  launch.argv.push_back(program);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto done = base::run(launch);
  if (!done) {
    std::string text = done.error();
    const std::string prefix = program + ": ";
    if (text.starts_with(prefix)) {
      text.erase(0, prefix.size());
    }
    return std::unexpected(text);
  }
  return Ran{.success = done->status.code == 0,
             .out = base::utf8_lossy(done->out),
             .err = base::utf8_lossy(done->err)};
}

std::expected<Ran, std::string> run_audio_report() {
  return run_program("system_profiler", {"SPAudioDataType"});
}

std::expected<Ran, std::string> run_script(const std::string& line) {
  return run_program("osascript", {"-e", line});
}

// The prompt texts go as they stand; only the shell command is built from outside input.
std::string admin_script(std::string_view command, std::string_view prompt) {
  std::string line = "do shell script \"";
  line += command;
  line += "\"";
  if (!prompt.empty()) {
    line += " with prompt \"";
    line += prompt;
    line += "\"";
  }
  line += " with administrator privileges";
  return line;
}

std::string uninstall_script() {
  return admin_script(std::string("pkgutil --forget audio.existential.BlackHole2ch >/dev/null "
                                  "2>&1 || true; rm -rf ") +
                          std::string(kDriverBundle) + "; " + std::string(kRestartAudio),
                      "Velmora投屏 想要删除音频驱动");
}

void print_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::expected<void, std::string> repair(const DriverPlaces&) {
  if (check_blackhole_device_visible()) {
    return {};
  }
  auto restart = run_script(admin_script(kRestartAudio, {}));
  if (!restart) {
    return std::unexpected("Failed to execute osascript: " + restart.error());
  }
  if (!restart->success) {
    return std::unexpected("Failed to restart coreaudiod: " + restart->err);
  }
  if (check_blackhole_device_visible()) {
    return {};
  }
  return std::unexpected(
      std::string("BlackHole driver exists but audio device is not visible. Please reboot macOS."));
}

std::expected<void, std::string> install(const DriverPlaces& places) {
  print_line("[AudioDriver] Driver install requested.");
  auto resources = places.resource_dir ? places.resource_dir()
                                       : std::expected<fs::path, std::string>(
                                             std::unexpected(std::string("no resource folder")));
  if (!resources) {
    return std::unexpected("Failed to resolve resource path: " + resources.error());
  }
  const fs::path resolved = *resources / kPackageRelative;
  const fs::path fallback = places.project_dir / kPackageRelative;
  fs::path package;
  if (path_exists(resolved)) {
    package = resolved;
  } else if (path_exists(fallback)) {
    package = fallback;
  } else {
    return std::unexpected("Installer package not found at: " + base::path_text(resolved) + " or " +
                           base::path_text(fallback));
  }
  const std::string package_text = base::path_text(package);
  print_line("[AudioDriver] Installer path: " + package_text);
  auto ran = run_script(install_script(package_text));
  if (!ran) {
    return std::unexpected("Failed to execute osascript: " + ran.error());
  }
  if (!ran->success) {
    print_line("[AudioDriver] Installation failed: " + ran->err);
    return std::unexpected("Installation failed or cancelled: " + ran->err);
  }
  print_line("[AudioDriver] Installation successful.");
  if (check_blackhole_device_visible()) {
    return {};
  }
  return std::unexpected(std::string(
      "Installed successfully, but BlackHole device is not visible. Please reboot macOS."));
}

}  // namespace

bool report_has_blackhole_default_output(std::string_view report) {
  bool in_blackhole = false;
  while (!report.empty()) {
    const auto end = report.find('\n');
    std::string_view line = report.substr(0, end);
    report = end == std::string_view::npos ? std::string_view{} : report.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    line = base::trim_unicode_space(line);
    if (line.empty()) {
      continue;
    }
    if (line.ends_with(':')) {
      while (line.ends_with(':')) {
        line.remove_suffix(1);
      }
      in_blackhole = line.find(kDeviceWord) != std::string_view::npos;
    } else if (in_blackhole && line == kDefaultOutputLine) {
      return true;
    }
  }
  return false;
}

std::string install_script(std::string_view package) {
  // Single-quoted for the shell, then the whole command escaped for the AppleScript string.
  std::string quoted;
  for (char c : package) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  const std::string command =
      "installer -pkg '" + quoted + "' -target /; " + std::string(kRestartAudio);
  std::string escaped;
  for (char c : command) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
    }
    escaped += c;
  }
  return admin_script(escaped, "Velmora投屏 想要安装音频驱动");
}

bool check_blackhole_device_visible() {
  auto ran = run_audio_report();
  return ran && ran->success && ran->out.find(kDeviceWord) != std::string::npos;
}

bool check_blackhole_driver_installed(const DriverPlaces& places) {
  return path_exists(places.bundle);
}

std::expected<bool, std::string> check_is_blackhole_default_output() {
  auto ran = run_audio_report();
  if (!ran) {
    return std::unexpected("Failed to execute system_profiler: " + ran.error());
  }
  if (!ran->success) {
    return std::unexpected(std::string("system_profiler failed"));
  }
  return report_has_blackhole_default_output(ran->out);
}

std::expected<void, std::string> install_audio_driver(const DriverPlaces& places, bool force) {
  if (path_exists(places.bundle) && !force) {
    return repair(places);
  }
  return install(places);
}

std::expected<bool, std::string> uninstall_audio_driver(const DriverPlaces& places) {
  auto ran = run_script(uninstall_script());
  if (!ran) {
    return std::unexpected("Failed to execute osascript: " + ran.error());
  }
  if (!ran->success) {
    return std::unexpected("Uninstall failed or cancelled: " + ran->err);
  }
  if (path_exists(places.bundle)) {
    return std::unexpected(std::string("Uninstall completed, but driver directory still exists."));
  }
  return true;
}

void register_audio_driver_commands(commands::CommandRegistry& registry, DriverPlaces places) {
  registry.sync("check_blackhole_device_visible", [] { return check_blackhole_device_visible(); });
  registry.sync("check_blackhole_driver_installed",
                [places] { return check_blackhole_driver_installed(places); });
  registry.sync("check_is_blackhole_default_output",
                [] { return check_is_blackhole_default_output(); });
  registry.sync("uninstall_audio_driver", [places] { return uninstall_audio_driver(places); });
  registry.sync("check_and_install_audio_driver",
                [places] { return install_audio_driver(places, false); });
  registry.sync("reinstall_audio_driver", [places] { return install_audio_driver(places, true); });
}

}  // namespace velmora::audio_driver
