// Fetching one file from a WebDAV peer with a single GET, written piece by piece into a
// temporary file beside the save path and renamed over it once complete; progress events by
// whole percent and a cancel flag shared through the download slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/managed_states.h"
#include "records/records/local_server.h"

namespace velmora::webdav_client {

struct DownloadRequest {
  std::string download_url;
  std::string save_path;
  std::optional<std::uint64_t> expected_file_size;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// Called from the transferring thread; must not block.
using DownloadEmit = std::function<void(const records::WebdavDownloadProgress&)>;

struct DownloadDeps {
  app::TransferCancelSlot* slot = nullptr;  // outlives the download
  DownloadEmit emit;
  std::string session_id;
  std::chrono::milliseconds timeout{21'600'000};  // the whole exchange, body included
};

// Blocking: run it on the blocking pool. Answers the user's failure text. A failure never
// touches what was at the save path before.
std::expected<void, std::string> download_webdav_remote_file(const DownloadRequest& request,
                                                             const DownloadDeps& deps);

}  // namespace velmora::webdav_client
