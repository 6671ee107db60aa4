// The recording child's output goes to /dev/null: nothing reads it, and a full pipe would stall
// adb. The kept child is killed and reaped only through its handle, so a recording that ended
// by itself never lets a signal reach a process that reused its id.
#include "tv_console/screen_recording.h"

#include <csignal>
#include <functional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "tv_console/adb_commands.h"
#include "tv_console/screen_capture.h"

namespace velmora::tv_console {

namespace fs = std::filesystem;

namespace {

bool is_digits(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool is_video_size(std::string_view size) {
  const auto x = size.find('x');
  return x != std::string_view::npos && is_digits(size.substr(0, x)) &&
         is_digits(size.substr(x + 1));
}

}  // namespace

std::expected<std::vector<std::string>, std::string>
recording_args(const std::string& device_id,
               const std::optional<std::string>& size,
               std::optional<std::uint32_t> bit_rate_mbps,
               std::optional<std::uint32_t> time_limit_s) {
  std::vector<std::string> args{"-s", device_id, "shell", "screenrecord", "--verbose"};
  if (size && !size->empty()) {
    if (!is_video_size(*size)) {
      return std::unexpected("Invalid recording size: " + *size);
    }
    args.insert(args.end(), {"--size", *size});
  }
  if (bit_rate_mbps && *bit_rate_mbps != 0) {
    // In 64 bits: 4295 Mbit/s and more would wrap in 32.
    args.insert(args.end(),
                {"--bit-rate", std::to_string(std::uint64_t{*bit_rate_mbps} * 1'000'000U)});
  }
  args.insert(args.end(),
              {"--time-limit", time_limit_s ? std::to_string(*time_limit_s) : std::string("180")});
  args.emplace_back(kRecordingRemote);
  return args;
}

std::expected<void, std::string> start_screen_recording(const adb::AdbEnvironment& adb,
                                                        app::ScreenRecordState& state,
                                                        const std::string& device_id,
                                                        const std::optional<std::string>& size,
                                                        std::optional<std::uint32_t> bit_rate,
                                                        std::optional<std::uint32_t> time_limit) {
  auto kept = state.recording.lock();
  if (!kept) {
    return std::unexpected(std::move(kept.error()));
  }
  if (kept->operator*().has_value()) {
    return std::unexpected(std::string("Recording already in progress"));
  }
  auto command = adb::build_adb_command(adb);
  if (!command) {
    return std::unexpected(std::move(command.error()));
  }
  auto args = recording_args(device_id, size, bit_rate, time_limit);
  if (!args) {
    return std::unexpected(std::move(args.error()));
  }
  command->argv.insert(command->argv.end(), args->begin(), args->end());
  command->stdout_mode = base::Stdio::null;
  command->stderr_mode = base::Stdio::null;
  // The kill reaches this adb client alone, never a server it may start.
  command->own_group = false;
  auto child = base::Process::spawn(*command);
  if (!child) {
    return std::unexpected("Failed to start recording: " + child.error());
  }
  **kept = std::move(*child);
  return {};
}

boost::asio::awaitable<std::expected<std::string, std::string>>
stop_screen_recording(devices::AdbRunner adb,
                      app::ScreenRecordState& state,
                      std::string device_id,
                      std::string save_path,
                      std::chrono::milliseconds settle) {
  // Each task is named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
  auto interrupt =
      run_ignoring_outcome(adb, {"-s", device_id, "shell", "pkill", "-2", "screenrecord"});
  if (auto sent = co_await std::move(interrupt); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, settle);
  co_await timer.async_wait(boost::asio::use_awaitable);

  std::optional<base::Process> child;
  {
    auto kept = state.recording.lock();
    if (!kept) {
      co_return std::unexpected(std::move(kept.error()));
    }
    child = std::exchange(**kept, std::nullopt);
  }
  if (child) {
    // Reaping waits for the kill to land: on the blocking pool, outside the lock.
    std::function<bool()> end = [process = std::make_shared<base::Process>(std::move(*child))] {
      process->signal(SIGKILL);
      (void)process->wait();
      return true;
    };
    auto ended = base::run_blocking<bool>(*adb.blocking, std::move(end));
    co_await std::move(ended);
  }

  fs::path local =
      fs::path(save_path) / dated_file_name("Record_", std::chrono::system_clock::now(), ".mp4");
  auto save = save_pulled_file(std::move(adb), std::move(device_id), kRecordingRemote,
                               std::move(local), "Failed to pull recording: ");
  auto saved = co_await std::move(save);
  co_return saved;
}

}  // namespace velmora::tv_console
