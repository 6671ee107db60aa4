// The log commands over the log folder of the running application.
#include "logs/logs_commands.h"

#include <memory>

#include "base/await.h"

namespace velmora::logs {

namespace {

boost::asio::awaitable<std::expected<std::string, std::string>>
export_logs_task(std::shared_ptr<const LogsDeps> deps, std::string save_path) {
  std::function<std::expected<std::string, std::string>()> work = [deps, save_path] {
    return export_logs(deps->bundle, save_path, deps->reveal);
  };
  auto task = base::run_blocking(*deps->blocking, std::move(work));
  auto written = co_await std::move(task);
  co_return written;
}

}  // namespace

void register_logs_commands(commands::CommandRegistry& registry, LogsDeps deps) {
  auto shared = std::make_shared<const LogsDeps>(std::move(deps));
  registry.sync("log_message", [](const std::string& msg, const std::optional<std::string>& level) {
    log_message(msg, level);
  });
  registry.sync("get_recent_debug_log_history",
                [shared](std::optional<std::uint64_t> limit) -> commands::Answer {
                  auto entries = get_recent_debug_log_history(shared->log_dir, limit);
                  if (!entries) {
                    return std::unexpected(std::move(entries.error()));
                  }
                  // The entries' own writer keeps the key order the log window reads.
                  return json::raw_json(records::encode_debug_log_entries(*entries));
                });
  registry.sync("save_debug_log_view",
                [](const std::string& save_path, const std::string& content) {
                  return save_debug_log_view(save_path, content);
                });
  registry.async("export_logs",
                 [shared](std::string save_path) { return export_logs_task(shared, save_path); });
}

}  // namespace velmora::logs
