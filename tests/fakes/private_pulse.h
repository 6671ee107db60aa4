// A PulseAudio daemon of the test's own, on a socket in a private folder, with one null sink
// "testsink" as its default output. Tests that change volumes or default devices use it so
// they never touch the user's shared sound server.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/process.h"
#include "support/await_state.h"

namespace velmora::testing {

class PrivatePulse {
public:
  static std::expected<std::unique_ptr<PrivatePulse>, std::string> start() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora_pulse_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("mkdtemp failed");
    }
    std::unique_ptr<PrivatePulse> pulse(new PrivatePulse(pattern));
    base::ProcessSpec launch;
    launch.argv = {"pulseaudio",
                   "-n",
                   "--daemonize=no",
                   "--exit-idle-time=-1",
                   "--use-pid-file=no",
                   "--disable-shm=yes",
                   "--realtime=no",
                   "--high-priority=no",
                   "-L",
                   "module-native-protocol-unix socket=" + pulse->socket() + " auth-anonymous=1",
                   "-L",
                   "module-null-sink sink_name=testsink",
                   "-L",
                   "module-always-sink"};
    launch.env = {{"PULSE_RUNTIME_PATH", pattern + "/runtime"},
                  {"PULSE_STATE_PATH", pattern + "/state"},
                  {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    auto daemon = base::Process::spawn(launch);
    if (!daemon) {
      return std::unexpected(daemon.error());
    }
    pulse->daemon_.emplace(std::move(*daemon));
    // The socket answers once the daemon's loop runs; until then pactl fails at once.
    if (!velmora::testing::await_state([&] { return pulse->pactl({"info"}).has_value(); },
                                       velmora::testing::kStateLimit,
                                       std::chrono::milliseconds(50))) {
      return std::unexpected("the private PulseAudio daemon did not answer");
    }
    return pulse;
  }

  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  ~PrivatePulse() {
    if (daemon_) {
      daemon_->stop(std::chrono::seconds(2));
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string socket() const { return folder_ + "/native"; }

  std::string server() const { return "unix:" + socket(); }

  // Points this process's PulseAudio clients (libpulse, pulsesrc, pulsesink) at the daemon.
  // Call before any of them connects.
  void use_in_this_process() const { ::setenv("PULSE_SERVER", server().c_str(), 1); }

  // Sets the default sink's volume to `db` decibels on every channel. pactl reads a signed
  // value as a relative change, so the absolute level goes as PulseAudio's raw cubic volume.
  std::expected<std::string, std::string> set_default_sink_volume_db(double db) const {
    auto raw = std::lround(std::cbrt(std::pow(10.0, db / 20.0)) * 65536.0);
    return pactl({"set-sink-volume", "@DEFAULT_SINK@", std::to_string(raw)});
  }

  // Runs pactl against the daemon; its standard output, or the failure.
  std::expected<std::string, std::string> pactl(std::vector<std::string> args) const {
    base::ProcessSpec launch;
    launch.argv = {"pactl", "--server=" + server()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdout_mode = base::Stdio::capture;
    launch.stderr_mode = base::Stdio::capture;
    auto out = base::run(launch, std::chrono::seconds(10));
    if (!out) {
      return std::unexpected(out.error());
    }
    if (out->status.code != 0) {
      return std::unexpected(out->err);
    }
    return out->out;
  }

private:
  explicit PrivatePulse(std::string folder) : folder_(std::move(folder)) {}

  std::string folder_;
  std::optional<base::Process> daemon_;
};

}  // namespace velmora::testing
