// Command-line options of velmoracast_ipc_harness.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace velmora::harness {

// --shell: the recording headless shell, or the real GTK shell (real X windows; needs DISPLAY).
enum class ShellKind { headless, gtk };

struct HarnessOptions {
  std::optional<std::string> listen_host;  // --listen HOST:PORT
  std::uint16_t listen_port = 0;
  bool stdio = false;                   // --stdio
  std::optional<std::string> data_dir;  // --data-dir DIR
  bool autostart = false;               // --autostart: start as the log-on entry would
  // --allow-loopback-http: the shell's http plugin may also fetch http://127.0.0.1 on any port,
  // where browser tests run their fake services.
  bool allow_loopback_http = false;
  bool test_hooks = false;    // --test-hooks: the native sender's test_native_* commands
  bool manual_clock = false;  // --manual-clock: the sender's clock moves only when told
  ShellKind shell = ShellKind::headless;  // --shell headless|gtk
  // --blank-pages: the GTK shell's windows open about:blank, for tests of the native windows
  // alone (the receiver page would place the cast surface and take its presses itself).
  bool blank_pages = false;
  // --adapters FILE: the adapter listing answers this JSON list of adapter records, read again
  // at every listing (each counted in FILE.reads).
  std::optional<std::string> adapters_file;
  // --monitor WxH:WxH:SCALE, the headless shell's one monitor: its size, its work area from the
  // top left, and its scale.
  std::optional<shell::MonitorInfo> monitor;
  // --host-answers FILE: the host's operating-system and graphics answers (see host_answers.h).
  std::optional<std::string> host_answers_file;
  // --network-watch-ms MS, --hangup-refresh-ms MS: the phone receiver's network watch period
  // and its discovery refresh after a hang-up, shortened for tests.
  std::optional<std::uint32_t> network_watch_ms;
  std::optional<std::uint32_t> hangup_refresh_ms;
  // --resource-dir DIR: the RTSP road's resources and child programs (MediaServer, ffmpeg) come
  // from DIR instead of the program's folder, for scripted fakes; so does adb (DIR/binaries/adb).
  std::optional<std::string> resource_dir;
  // --media-server-secret TEXT: the RTSP road's media server API secret, so a test can run a
  // media server of its own with that secret in its ini.
  std::optional<std::string> media_server_secret;
};

// Fails with a usage text; "--listen" needs a numeric port (0 picks a free one).
std::expected<HarnessOptions, std::string> parse_options(const std::vector<std::string>& args);

}  // namespace velmora::harness
