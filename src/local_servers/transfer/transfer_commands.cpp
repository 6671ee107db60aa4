// Each command combines the server, switch and record operations in the order the files
// screens rely on; file work runs on the blocking pool.
#include "local_servers/transfer/transfer_commands.h"

#include <memory>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/await.h"
#include "local_servers/inbox/incoming_records.h"
#include "records/records/local_server.h"

namespace velmora::transfer {

namespace {

namespace asio = boost::asio;
using records::IncomingFileTransferRecord;
using records::TransferServiceInfo;
template <class T>
using Result = std::expected<T, std::string>;

constexpr std::string_view kReceivingOff = "已关闭接收文件传输，请在设置中重新开启";

asio::awaitable<Result<TransferServiceInfo>> ensure_started_task(TransferCommandsDeps deps) {
  std::function<bool()> read_switch = [] {
    return records::get_transfer_receive_enabled();
  };
  if (!co_await base::run_blocking(*deps.server.blocking, std::move(read_switch))) {
    co_return std::unexpected(std::string(kReceivingOff));
  }
  auto started = co_await ensure_transfer_server_started(deps.server);
  co_return started;
}

asio::awaitable<void> stop_task(TransferCommandsDeps deps) {
  co_await stop_transfer_server(deps.server);
}

asio::awaitable<std::optional<TransferServiceInfo>> status_task(TransferCommandsDeps deps) {
  co_return check_transfer_server_status(*deps.server.state);
}

asio::awaitable<Result<std::vector<IncomingFileTransferRecord>>>
load_task(TransferCommandsDeps deps) {
  std::function<Result<std::vector<IncomingFileTransferRecord>>()> load = [] {
    return records::load_incoming_file_transfer_records();
  };
  auto loaded = co_await base::run_blocking(*deps.server.blocking, std::move(load));
  co_return loaded;
}

asio::awaitable<Result<void>> remove_task(TransferCommandsDeps deps, std::string record_id) {
  std::function<Result<void>()> remove = [record_id] {
    return inbox::remove_incoming_file_transfer_record(record_id);
  };
  auto removed = co_await base::run_blocking(*deps.server.blocking, std::move(remove));
  co_return removed;
}

}  // namespace

asio::awaitable<Result<void>> set_transfer_receive_enabled(TransferCommandsDeps deps,
                                                           bool enabled) {
  std::function<Result<void>()> save = [enabled] {
    return records::save_transfer_receive_config(enabled);
  };
  if (auto saved = co_await base::run_blocking(*deps.server.blocking, std::move(save)); !saved) {
    co_return std::unexpected("Failed to save transfer receive config: " + saved.error());
  }
  if (!enabled) {
    co_await stop_transfer_server(deps.server);
  }
  if (deps.server.emit) {
    deps.server.emit("file-transfer-receive-enabled-changed", json::Value{{"enabled", enabled}});
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> clear_file_transfer_local_data(TransferCommandsDeps deps) {
  co_await stop_transfer_server(deps.server);
  std::function<Result<void>()> clear = [&deps]() -> Result<void> {
    auto data = deps.server.app_data_dir();
    if (!data) {
      return std::unexpected("Failed to resolve app data dir: " + data.error());
    }
    auto local = deps.app_local_data_dir();
    if (!local) {
      return std::unexpected("Failed to resolve app local data dir: " + local.error());
    }
    for (const auto& path : {*data / "file-transfer", *data / "file-transfer-webdav",
                             *local / "file-transfer-outbox", *local / "file-transfer-text"}) {
      if (auto removed = inbox::remove_transfer_data_dirs(path); !removed) {
        return removed;
      }
    }
    return {};
  };
  auto cleared = co_await base::run_blocking(*deps.server.blocking, std::move(clear));
  co_return cleared;
}

void register_transfer_commands(commands::CommandRegistry& registry, TransferCommandsDeps deps) {
  auto shared = std::make_shared<const TransferCommandsDeps>(std::move(deps));
  registry.sync("get_transfer_receive_enabled",
                [] { return records::get_transfer_receive_enabled(); });
  registry.async("ensure_transfer_server_started",
                 [shared] { return ensure_started_task(*shared); });
  registry.async("stop_transfer_server", [shared] { return stop_task(*shared); });
  registry.async("check_transfer_server_status", [shared] { return status_task(*shared); });
  registry.async("set_transfer_receive_enabled",
                 [shared](bool enabled) { return set_transfer_receive_enabled(*shared, enabled); });
  registry.async("clear_file_transfer_local_data",
                 [shared] { return clear_file_transfer_local_data(*shared); });
  registry.async("load_incoming_file_transfer_records", [shared] { return load_task(*shared); });
  registry.async("remove_incoming_file_transfer_record", [shared](std::string record_id) {
    return remove_task(*shared, std::move(record_id));
  });
}

}  // namespace velmora::transfer
