// The front's client of the receiver library's DLNA instance on 127.0.0.1: one request per
// connection through libcurl, the answer read whole and bounded.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "cast/stable_dlna/front.h"
#include "cast/stable_dlna/http_message.h"

namespace velmora::cast::stable_dlna {

// An answer of the library beyond this many body bytes is a failed exchange.
inline constexpr std::size_t kMaxLibraryAnswerBytes = 4 << 20;

// The library's answer as received: status line and fields in order, names as sent, the body
// de-chunked.
struct SdkResponse {
  std::string version = "HTTP/1.1";
  std::string status = "200 OK";  // code and reason, as sent
  HeaderList headers;
  std::string body;
  // The library closed without sending a byte: a valid, empty answer.
  bool empty = false;

  unsigned status_code() const;
  // "HTTP/1.1 200 OK"; empty for an empty answer.
  std::string first_line() const;
};

// One exchange with 127.0.0.1:`sdk_port`, the head written as "METHOD path HTTP/1.1", Host,
// "Connection: close", `headers` in order and a Content-Length for a body, nothing else. The
// whole exchange has 10 s. Failures: "连接 SDK: ", "发送: ", "读取: " and the system's or the
// transfer's text, or "读取: 稳定层已停止" once the front stops (seen within 50 ms). Blocks; any
// thread.
std::expected<SdkResponse, std::string> sdk_http_request(const StableDlnaFront& front,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::string_view body,
                                                         const HeaderList& headers);

// A GET of `path`; the body whatever the status.
std::expected<std::string, std::string> sdk_http_get(const StableDlnaFront& front,
                                                     std::string_view path);

}  // namespace velmora::cast::stable_dlna
