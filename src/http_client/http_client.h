// The client for the back end's own outgoing HTTP requests to one target: a total time limit
// per request, the system proxy settings for remote targets and none for local ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "records/records/http_request.h"

namespace velmora::http {

// True for localhost, names under ".local", private, loopback and link-local IPv4 and IPv6
// addresses and 255.255.255.255. `host` is a URL's host as written (brackets allowed).
bool is_local_host(std::string_view host);

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Called while a request runs, at least every poll interval; true drops the connection.
using AbandonCheck = std::function<bool()>;

enum class SendFailure { transport, abandoned };

struct SendError {
  SendFailure kind = SendFailure::transport;
  std::string message;  // the transport's text; empty when abandoned
};

// Built for one operation and shared by its requests. Thread-safe: each send uses its own
// transfer handle.
class HttpClient {
public:
  // Fails with "无效的目标地址 <target>: <parser text>" or "创建 HTTP 客户端失败: <text>".
  // Logs one "[Network]" Info line, tagged with `session_id`, when the target bypasses the
  // proxy.
  static std::expected<HttpClient, std::string>
  create(std::string_view target, std::chrono::nanoseconds timeout, std::string_view session_id);

  bool bypasses_proxy() const { return bypass_proxy_; }

  std::chrono::nanoseconds timeout() const { return timeout_; }

  // Blocking. Sends `request` (method, url, headers, body) and reads the whole reply. The time
  // limit covers connecting to the end of the body. `abandon` is asked every `poll`.
  std::expected<HttpResponse, SendError>
  send(const records::OutgoingRequest& request,
       const AbandonCheck& abandon = {},
       std::chrono::milliseconds poll = std::chrono::milliseconds(150)) const;

private:
  HttpClient(std::chrono::nanoseconds timeout, bool bypass_proxy)
      : timeout_(timeout), bypass_proxy_(bypass_proxy) {}

  std::chrono::nanoseconds timeout_;
  bool bypass_proxy_;
};

// "<code> <reason phrase>", "<code> <unknown status code>" for codes without one.
std::string status_text(int status);

// A multipart/form-data body built in memory, parts in the order added.
class MultipartForm {
public:
  MultipartForm();

  void add_text(std::string_view name, std::string_view value);
  // Fails when `content_type` is not a "type/subtype" media type.
  std::expected<void, std::string> add_file(std::string_view name,
                                            std::string_view file_name,
                                            std::string_view content_type,
                                            std::string_view bytes);

  std::string content_type() const;  // with the boundary
  std::string body() const;          // with the closing delimiter

  const std::string& boundary() const { return boundary_; }

private:
  std::string boundary_;
  std::string parts_;
};

}  // namespace velmora::http
