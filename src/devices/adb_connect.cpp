// A connect that adb reports as done is checked with "shell echo ok": adb says "connected to"
// also for a television that has not yet accepted this computer's key.
#include "devices/adb_connect.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf8.h"
#include "logging/logging.h"

namespace velmora::devices {

namespace {

// Trimmed, with line breaks as blanks: one log line per run.
std::string one_line(std::string_view text) {
  std::string out(base::trim_unicode_space(text));
  for (char& c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return out;
}

bool has_connection_marker(std::string_view output) {
  return output.find("connected to") != std::string_view::npos ||
         output.find("already connected") != std::string_view::npos;
}

constexpr const char* kUnauthorizedText =
    "连接成功，但设备未授权。\n请务必在电视上点击【允许USB调试】弹窗。";

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds length) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, length);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Runs adb for its effect alone; only a missing adb is reported.
boost::asio::awaitable<std::expected<void, std::string>>
run_ignoring_outcome(AdbRunner adb, std::vector<std::string> args) {
  auto task = run_adb(std::move(adb), std::move(args));
  auto run = co_await std::move(task);
  if (!run && run.error().kind == AdbRunFailure::no_command) {
    co_return std::unexpected(std::move(run.error().text));
  }
  co_return std::expected<void, std::string>();
}

}  // namespace

boost::asio::awaitable<std::expected<AdbConnectOutcome, std::string>>
run_adb_connect_attempt(AdbRunner adb, std::string target) {
  // Each task is named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
  auto connect_task = run_adb(adb, {"connect", target});
  auto connect = co_await std::move(connect_task);
  if (!connect) {
    if (connect.error().kind == AdbRunFailure::no_command) {
      co_return std::unexpected(connect.error().text);
    }
    co_return std::unexpected("Failed to execute adb: " + connect.error().text);
  }
  std::string output = base::utf8_lossy(connect->out) + base::utf8_lossy(connect->err);
  const int connect_code = exit_code_or_minus_one(*connect);
  adb::log_adb_sidecar("connect attempt target=" + target + " exit_code=" +
                       std::to_string(connect_code) + " output=" + one_line(output));
  if (!has_connection_marker(output)) {
    co_return AdbConnectOutcome{std::move(output), false, connect_code};
  }

  auto check_task = run_adb(adb, {"-s", target, "shell", "echo", "ok"});
  auto check = co_await std::move(check_task);
  if (!check) {
    if (check.error().kind == AdbRunFailure::no_command) {
      co_return std::unexpected(check.error().text);
    }
    co_return AdbConnectOutcome{check.error().text, false, -1};
  }
  std::string check_err = base::utf8_lossy(check->err);
  const int check_code = exit_code_or_minus_one(*check);
  adb::log_adb_sidecar("verify target=" + target + " exit_code=" + std::to_string(check_code) +
                       " stderr=" + one_line(check_err));
  if (check->status.code == 0) {
    co_return AdbConnectOutcome{std::move(output), true, connect_code};
  }
  if (check_err.find("unauthorized") != std::string::npos) {
    co_return AdbConnectOutcome{"unauthorized", false, check_code};
  }
  co_return AdbConnectOutcome{std::move(check_err), false, check_code};
}

boost::asio::awaitable<std::expected<std::string, std::string>>
connect_adb(AdbRunner adb, std::string ip, std::uint16_t port, AdbConnectPauses pauses) {
  const std::string target = ip + ":" + std::to_string(port);
  adb::log_adb_sidecar("connect start target=" + target);
  // Drops a stale connection to the same target first.
  auto disconnect = run_ignoring_outcome(adb, {"disconnect", target});
  if (auto done = co_await std::move(disconnect); !done) {
    co_return std::unexpected(std::move(done.error()));
  }
  auto wait_first = pause_for(pauses.before_first);
  co_await std::move(wait_first);

  // At most two attempts; between them the adb server is stopped and started again.
  for (int attempt = 1;; ++attempt) {
    auto attempt_task = run_adb_connect_attempt(adb, target);
    auto outcome = co_await std::move(attempt_task);
    if (!outcome) {
      co_return std::unexpected(std::move(outcome.error()));
    }
    if (outcome->verified) {
      adb::log_adb_sidecar(std::string(attempt == 1 ? "connect ok" : "connect ok_after_restart") +
                           " target=" + target +
                           " output=" + std::string(base::trim_unicode_space(outcome->output)));
      co_return std::move(outcome->output);
    }
    if (outcome->output.find("unauthorized") != std::string::npos) {
      co_return std::unexpected(std::string(kUnauthorizedText));
    }
    if (attempt == 2) {
      co_return std::unexpected(
          "重启ADB服务后仍无法通信 (可能设备离线或网络不可达)。\nADB响应 (Code: " +
          std::to_string(outcome->exit_code) + "): " + outcome->output);
    }
    std::printf("[ADB] Connection attempt 1 failed/unstable (Code: %d). Restarting ADB server...\n",
                outcome->exit_code);
    std::fflush(stdout);
    adb::log_adb_sidecar_warning("connect retry target=" + target +
                                 " first_code=" + std::to_string(outcome->exit_code) +
                                 " output=" + one_line(outcome->output));
    for (auto [step, length] : {std::pair{"kill-server", pauses.after_kill},
                                std::pair{"start-server", pauses.after_start}}) {
      auto server = run_ignoring_outcome(adb, {step});
      if (auto done = co_await std::move(server); !done) {
        co_return std::unexpected(std::move(done.error()));
      }
      auto wait = pause_for(length);
      co_await std::move(wait);
    }
  }
}

boost::asio::awaitable<void> cleanup_screen_preview(AdbRunner adb,
                                                    std::string device_id,
                                                    std::string remote_path,
                                                    std::string local_path) {
  auto removal_task = run_adb(adb, {"-s", device_id, "shell", "rm", remote_path});
  auto removal = co_await std::move(removal_task);
  if (!removal && removal.error().kind == AdbRunFailure::no_command) {
    logging::get("velmoracast_desktop")->error("adb failed: {}", removal.error().text);
    co_return;
  }
  std::error_code ignored;
  std::filesystem::remove(local_path, ignored);
}

}  // namespace velmora::devices
