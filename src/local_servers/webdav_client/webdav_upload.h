// Sending one local file to a WebDAV peer as a single PUT whose body streams from disk, with
// progress events by whole percent and a cancel flag shared through the upload slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/managed_states.h"
#include "records/records/local_server.h"

namespace velmora::webdav_client {

// Whole-request time limits of the three size tiers.
struct UploadTimeouts {
  std::chrono::milliseconds up_to_100_mib{600'000};
  std::chrono::milliseconds up_to_2_gib{3'600'000};
  std::chrono::milliseconds larger{21'600'000};
};

struct UploadRequest {
  std::string local_path;
  std::string upload_url;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::map<std::string, std::string>> headers;
};

// Called from the transferring thread; must not block.
using UploadEmit = std::function<void(const records::WebdavUploadProgress&)>;

struct UploadDeps {
  app::TransferCancelSlot* slot = nullptr;  // outlives the upload
  UploadEmit emit;
  std::string session_id;
  UploadTimeouts timeouts;
};

// Blocking: run it on the blocking pool. Answers the user's failure text.
std::expected<void, std::string> upload_webdav_local_file(const UploadRequest& request,
                                                          const UploadDeps& deps);

}  // namespace velmora::webdav_client
