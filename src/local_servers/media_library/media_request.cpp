// Log lines are fixed texts the support staff search for; keep them exactly. The Authorization
// value and the password never reach a log line.
#include "local_servers/media_library/media_request.h"

#include <chrono>

#include <sys/stat.h>

#include "http_client/http_client.h"
#include "local_servers/inbox/incoming_names.h"
#include "local_servers/inbox/incoming_records.h"
#include "local_servers/media_library/request_rules.h"
#include "local_servers/webdav/confined_fs.h"
#include "local_servers/webdav/path_confinement.h"
#include "logging/logging.h"
#include "records/json/record.h"

namespace velmora::media_library {

namespace {

namespace fs = std::filesystem;

auto log() {
  return logging::get(kLogTarget);
}

// The header as logged: visible ASCII only (the sender headers also allow tabs).
std::string content_length_text(const webdav::Request& request) {
  auto value = inbox::visible_header_value(request.headers.get("content-length"));
  if (!value || value->find('\t') != std::string::npos) {
    return "unknown";
  }
  return *value;
}

webdav::Response unauthorized() {
  webdav::Response response = webdav::text_response(401);
  response.headers.set("WWW-Authenticate",
                       std::string("Basic realm=\"") + std::string(kRealm) + "\"");
  return response;
}

fs::path local_path_of(const fs::path& root, std::string_view decoded) {
  std::string_view rest = inbox::relative_request_path(decoded);
  return rest.empty() ? root : root / fs::path(std::string(rest));
}

// What the upload left on disk, reached beneath the root as the WebDAV handler reaches it.
std::optional<struct stat> on_disk(const fs::path& root, std::string_view decoded) {
  return webdav::stat_beneath(root, inbox::relative_request_path(decoded));
}

std::string target_with(std::string_view path, const webdav::Request& request) {
  std::string target(path);
  if (request.target.find('?') != std::string::npos) {
    target += '?';
    target += request.query();
  }
  return target;
}

void record_upload(const MediaRequestContext& context,
                   const webdav::Request& head,
                   std::string_view effective,
                   const std::string& decoded,
                   const fs::path& local,
                   const std::optional<struct stat>& info,
                   const std::optional<std::string>& username) {
  const auto kind = inbox::classify_incoming_upload(inbox::relative_request_path(decoded), false);
  if (kind == inbox::InboxKind::none || (info && S_ISDIR(info->st_mode))) {
    return;
  }
  std::optional<std::uint64_t> size;
  if (info) {
    size = static_cast<std::uint64_t>(info->st_size);
  }
  inbox::IncomingUpload upload;
  upload.decoded_path = decoded;
  upload.local_path = local;
  upload.disk_size = size;
  upload.kind = kind;
  upload.sender = {
      .sender_ip = inbox::visible_header_value(head.headers.get("x-qzc-sender-ip")),
      .device_id = inbox::visible_header_value(head.headers.get("x-qzc-device-id")),
      .device_name = inbox::visible_header_value(head.headers.get("x-qzc-device-name")),
      .device_type = inbox::visible_header_value(head.headers.get("x-qzc-device-type")),
  };
  upload.target_service_role = "share";
  upload.username = username;
  auto record = inbox::build_incoming_record(upload);
  auto stored = context.append_record ? context.append_record(record)
                                      : inbox::append_incoming_transfer_record(record);
  if (!stored) {
    log()->error("[WebDAV][PUT] failed to persist incoming transfer record path={} error={}",
                 effective, stored.error());
    return;
  }
  if (context.emit) {
    context.emit("file-transfer-incoming-received", json::written(record));
  }
}

}  // namespace

boost::asio::awaitable<webdav::Response> handle_media_server_request(MediaRequestContextPtr context,
                                                                     webdav::Request request) {
  const auto arrived = std::chrono::steady_clock::now();
  const std::string method = request.method;
  const std::string received =
      request.path().empty() ? std::string("/") : std::string(request.path());
  const std::string content_length = content_length_text(request);
  const auto authorization = request.headers.get("authorization");
  log()->info("[WebDAV][Request] method={} path={} content_length={} auth_header_present={}",
              method, received, content_length, authorization ? "true" : "false");

  if (auto stripped = strip_ov_files_prefix(received); stripped != received) {
    // "/ov_filesx" leaves "x": kept a path of its own rather than a target no parser takes.
    if (!stripped.starts_with('/')) {
      stripped.insert(0, "/");
    }
    request.target = target_with(stripped, request);
  }

  // Held until the upload has ended, so a second upload of the same name gets another one.
  inbox::IncomingNameClaim claim;
  if (method == "PUT") {
    const std::string decoded = webdav::percent_decode_lossy(request.path());
    claim = inbox::claim_free_incoming_name(context->root, decoded);
    if (claim.path() != decoded) {
      if (auto target = inbox::retarget_request_path(request.target, claim.path())) {
        request.target = std::move(*target);
        log()->info("[WebDAV][PUT] duplicate incoming path renamed original={} target={}", decoded,
                    claim.path());
      } else {
        log()->warn("[WebDAV][PUT] failed to rewrite duplicate incoming path original={} target={} "
                    "error={}",
                    decoded, claim.path(), target.error());
      }
    }
  }

  const std::string effective(request.path());
  if (effective != received) {
    log()->info("[WebDAV][Request] rewritten_path original={} effective={}", received, effective);
  }
  const std::string decoded = webdav::percent_decode_lossy(effective);
  const fs::path local = local_path_of(context->root, decoded);

  std::optional<std::string> authenticated;
  if (context->username && context->password) {
    auto credentials = authorization ? parse_basic_credentials(*authorization) : std::nullopt;
    if (!credentials) {
      log()->warn("[WebDAV][Auth] Unauthorized request: method={} path={} "
                  "reason=missing_authorization_header",
                  method, effective);
      co_return unauthorized();
    }
    authenticated = credentials->username;
    // Both compared in full, so the time does not tell which one failed.
    const bool user_ok = constant_time_equal(credentials->username, *context->username);
    const bool password_ok = constant_time_equal(credentials->password, *context->password);
    if (!(user_ok && password_ok)) {
      log()->warn(
          "[WebDAV][Auth] Unauthorized request: method={} path={} reason=credentials_mismatch",
          method, effective);
      co_return unauthorized();
    }
  }

  // The head is kept for the record; the body goes to the WebDAV handler.
  webdav::Request head;
  head.method = request.method;
  head.target = request.target;
  head.headers = request.headers;
  head.peer_address = request.peer_address;
  auto answering = context->webdav(std::move(request));
  webdav::Response response = co_await std::move(answering);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - arrived)
                           .count();
  const std::string status = http::status_text(static_cast<int>(response.status));
  log()->info("[WebDAV][Response] method={} path={} status={} elapsed_ms={}", method, effective,
              status, elapsed);

  if (method == "PUT") {
    // A path the WebDAV handler refused is never looked up on disk.
    const bool confined = webdav::is_confined_path(decoded);
    const auto info = confined ? on_disk(context->root, decoded) : std::nullopt;
    std::optional<std::uint64_t> size;
    if (info && S_ISREG(info->st_mode)) {
      size = static_cast<std::uint64_t>(info->st_size);
    }
    log()->info("[WebDAV][PUT] path={} content_length={} disk_size={} status={} elapsed_ms={} "
                "fs_path={}",
                effective, content_length,
                size ? "Some(" + std::to_string(*size) + ")" : std::string("None"), status, elapsed,
                local.string());
    if (confined && response.status >= 200 && response.status <= 299) {
      record_upload(*context, head, effective, decoded, local, info, authenticated);
    }
  }
  co_return response;
}

webdav::Handler make_media_server_handler(MediaRequestContextPtr context) {
  return [context = std::move(context)](webdav::Request request) {
    return handle_media_server_request(context, std::move(request));
  };
}

}  // namespace velmora::media_library
