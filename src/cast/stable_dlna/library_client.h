// The front's client of the receiver library's DLNA instance on 127.0.0.1: one request per
// connection, the answer read until the library closes, and the parsing of that answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cast/stable_dlna/front.h"

namespace velmora::cast::stable_dlna {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SdkResponse {
  std::string status = "200 OK";
  HeaderList headers;  // as sent, in order
  std::string body;    // de-chunked when the library sent it chunked
};

// One exchange with 127.0.0.1:`sdk_port`; each read waits at most 10 s. The answer's bytes are
// kept as received (a relay need not touch them). Failures: "连接 SDK: ", "发送: ", "读取: " and
// the system's text, or "读取: 稳定层已停止" once the front stops. Blocks; any thread.
std::expected<std::string, std::string> sdk_http_request(const StableDlnaFront& front,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::string_view body,
                                                         const HeaderList& headers);

// A GET of `path`; the body whatever the status.
std::expected<std::string, std::string> sdk_http_get(const StableDlnaFront& front,
                                                     std::string_view path);

SdkResponse parse_sdk_response(std::string_view response);

// A head split at each "\r\n"; the views point into `text`.
std::vector<std::string_view> split_head_lines(std::string_view text);

// "name: value" lines as trimmed pairs, in order; lines without ":" are skipped.
HeaderList parse_header_lines(const std::vector<std::string_view>& lines);

// A chunked body decoded; what decodes before a malformed chunk is kept.
std::string dechunk_body(std::string_view body);

}  // namespace velmora::cast::stable_dlna
