// The media library's request handler: every request that passes the cross-origin layer. It
// strips the televisions' "/ov_files" prefix, gives duplicate inbox uploads a free name, checks
// Basic credentials, hands the request to the WebDAV handler and records inbox uploads.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "local_servers/webdav/http_types.h"
#include "records/json/value.h"
#include "records/records/local_server.h"

namespace velmora::media_library {

inline constexpr std::string_view kLogTarget = "velmoracast_desktop::media_server";
inline constexpr std::string_view kRealm = "VelmoraCast";

// What the handler keeps for the server's life; shared, never changed, by every request.
struct MediaRequestContext {
  std::filesystem::path root;
  // Credentials are demanded only when both are given.
  std::optional<std::string> username;
  std::optional<std::string> password;
  // The WebDAV handler over `root`.
  webdav::Handler webdav;
  // Any thread; a failed emission is the caller's to ignore.
  std::function<void(const std::string&, const json::Value&)> emit;
  // Stores a received upload's record; the inbox store unless a test replaces it.
  std::function<std::expected<void, std::string>(const records::IncomingFileTransferRecord&)>
      append_record;
};

using MediaRequestContextPtr = std::shared_ptr<const MediaRequestContext>;

// One request, on the runtime. Never fails: errors become answers.
boost::asio::awaitable<webdav::Response> handle_media_server_request(MediaRequestContextPtr context,
                                                                     webdav::Request request);

// handle_media_server_request bound to `context`.
webdav::Handler make_media_server_handler(MediaRequestContextPtr context);

}  // namespace velmora::media_library
