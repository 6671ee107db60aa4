// adb's output is passed on as the television wrote it; only the installation trims, because
// the console shows that text in a one-line message.
#include "tv_console/adb_commands.h"

#include <utility>

#include "adb/adb_helpers.h"
#include "base/utf8.h"
#include "tv_console/adb_process.h"

namespace velmora::tv_console {

namespace {

std::string join_with_blanks(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    out += (i == 0 ? "" : " ") + args[i];
  }
  return out;
}

}  // namespace

std::string collected_text(std::string_view bytes) {
  std::string text(bytes);
  if (!text.empty() && text.back() != '\n') {
    text += '\n';
  }
  return base::utf8_lossy(text);
}

boost::asio::awaitable<std::expected<base::Finished, std::string>>
run_to_end(devices::AdbRunner adb, std::vector<std::string> args, std::string start_prefix) {
  // Named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
  auto task = run_adb_async(std::move(adb.env), std::move(args));
  auto run = co_await std::move(task);
  if (!run) {
    if (run.error().kind == devices::AdbRunFailure::no_command) {
      co_return std::unexpected(std::move(run.error().text));
    }
    co_return std::unexpected(start_prefix + run.error().text);
  }
  co_return std::move(*run);
}

boost::asio::awaitable<std::expected<void, std::string>>
run_ignoring_outcome(devices::AdbRunner adb, std::vector<std::string> args) {
  auto task = run_adb_async(std::move(adb.env), std::move(args));
  auto run = co_await std::move(task);
  if (!run && run.error().kind == devices::AdbRunFailure::no_command) {
    co_return std::unexpected(std::move(run.error().text));
  }
  co_return std::expected<void, std::string>();
}

boost::asio::awaitable<std::expected<std::string, std::string>>
execute_adb_command(devices::AdbRunner adb, std::vector<std::string> args) {
  const std::string command = join_with_blanks(args);
  adb::log_adb_sidecar("execute command=" + command);
  auto task = run_to_end(std::move(adb), std::move(args), "Failed to execute adb: ");
  auto run = co_await std::move(task);
  if (!run) {
    co_return std::unexpected(std::move(run.error()));
  }
  if (run->status.code == 0) {
    adb::log_adb_sidecar("execute ok command=" + command +
                         " stdout=" + adb::summarize_adb_output(run->out));
    co_return collected_text(run->out);
  }
  adb::log_adb_sidecar_warning("execute failed command=" + command +
                               " stderr=" + adb::summarize_adb_output(run->err));
  co_return std::unexpected(collected_text(run->err));
}

boost::asio::awaitable<std::expected<std::string, std::string>>
install_apk(devices::AdbRunner adb, std::string device_id, std::string apk_path) {
  adb::log_adb_sidecar("install_apk start device=" + device_id + " apk=" + apk_path);
  auto task = run_to_end(std::move(adb), {"-s", device_id, "install", "-r", apk_path},
                         "Failed to execute adb install: ");
  auto run = co_await std::move(task);
  if (!run) {
    co_return std::unexpected(std::move(run.error()));
  }
  if (run->status.code == 0) {
    adb::log_adb_sidecar("install_apk ok device=" + device_id +
                         " stdout=" + adb::summarize_adb_output(run->out));
    co_return std::string(base::trim_unicode_space(collected_text(run->out)));
  }
  adb::log_adb_sidecar_warning("install_apk failed device=" + device_id +
                               " stderr=" + adb::summarize_adb_output(run->err));
  co_return std::unexpected(std::string(base::trim_unicode_space(collected_text(run->err))));
}

}  // namespace velmora::tv_console
