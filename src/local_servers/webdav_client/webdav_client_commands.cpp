// Each command reads its arguments, then waits on the blocking pool for its transfer; the
// command keeps the transfers' own time limits.
#include "local_servers/webdav_client/webdav_client_commands.h"

#include <memory>

#include "app/session_id.h"
#include "base/await.h"
#include "local_servers/webdav_client/webdav_download.h"
#include "local_servers/webdav_client/webdav_upload.h"
#include "records/json/record.h"

namespace velmora::webdav_client {

namespace {

using Deps = std::shared_ptr<const WebdavClientDeps>;
using Outcome = std::expected<void, std::string>;

boost::asio::awaitable<Outcome> upload_task(Deps deps, UploadRequest request) {
  std::function<Outcome()> work = [deps, request = std::move(request)] {
    UploadDeps upload{.slot = deps->upload_slot,
                      .emit =
                          [deps](const records::WebdavUploadProgress& progress) {
                            deps->emit("webdav-upload-progress", json::written(progress));
                          },
                      .session_id = app::format_file_stamp(),
                      .timeouts = {}};
    return upload_webdav_local_file(request, upload);
  };
  auto task = base::run_blocking(*deps->blocking, std::move(work));
  Outcome outcome = co_await std::move(task);
  co_return outcome;
}

boost::asio::awaitable<Outcome> download_task(Deps deps, DownloadRequest request) {
  std::function<Outcome()> work = [deps, request = std::move(request)] {
    DownloadDeps download{.slot = deps->download_slot,
                          .emit =
                              [deps](const records::WebdavDownloadProgress& progress) {
                                deps->emit("webdav-download-progress", json::written(progress));
                              },
                          .session_id = app::format_file_stamp(),
                          .timeout = DownloadDeps{}.timeout};
    return download_webdav_remote_file(request, download);
  };
  auto task = base::run_blocking(*deps->blocking, std::move(work));
  Outcome outcome = co_await std::move(task);
  co_return outcome;
}

}  // namespace

void register_webdav_client_commands(commands::CommandRegistry& registry, WebdavClientDeps deps) {
  auto shared = std::make_shared<const WebdavClientDeps>(std::move(deps));
  registry.async("upload_webdav_local_file",
                 [shared](std::string local_path, std::string upload_url,
                          std::optional<std::string> username, std::optional<std::string> password,
                          std::optional<std::map<std::string, std::string>> headers) {
                   return upload_task(shared, {std::move(local_path), std::move(upload_url),
                                               std::move(username), std::move(password),
                                               std::move(headers)});
                 });
  registry.async("download_webdav_remote_file", [shared](
                                                    std::string download_url, std::string save_path,
                                                    std::optional<std::uint64_t> expected_file_size,
                                                    std::optional<std::string> username,
                                                    std::optional<std::string> password) {
    return download_task(shared, {std::move(download_url), std::move(save_path), expected_file_size,
                                  std::move(username), std::move(password)});
  });
}

}  // namespace velmora::webdav_client
