// The front's HTTP side: one request per connection, read by our own code, mapped from any
// renderer segment to the library's current one, answered with the front's own description or
// with the library's answer relayed.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cast/stable_dlna/detail/socket.h"
#include "cast/stable_dlna/front.h"
#include "cast/stable_dlna/library_client.h"

namespace velmora::cast::stable_dlna {

inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBadGatewayAnswer =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kCallbackRefusedAnswer =
    "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kXmlContentType = "text/xml; charset=\"utf-8\"";

// The head must end within this many bytes; a body beyond the other limit is not read.
inline constexpr std::size_t kMaxHeadBytes = 65'536;
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

struct FrontRequest {
  std::string method;
  std::string path;
  HeaderList headers;
  std::string body;
};

// Reads one request from a blocking connection (10 s per read). None when the connection is to
// be closed unanswered: closed, failed or timed out early, head too long, no path, body over its
// limit, or the front stopped meanwhile.
std::optional<FrontRequest> read_front_request(int fd, const std::atomic<bool>& stop);

// The answer to one request; `peer_ip` is the requesting host, which an event CALLBACK must
// name. Talks to the library as needed; blocks.
std::string
answer_front_request(StableDlnaFront& front, const FrontRequest& request, std::string_view peer_ip);

// Serves one request on `connection` and closes it. The body of "cast-stable-conn".
void run_stable_dlna_http(StableDlnaFrontPtr front, detail::Socket connection);

std::string xml_ok_response(std::string_view body);
std::string relay_sdk_response(std::string_view answer);
std::optional<std::string> find_soapaction_header(const HeaderList& headers);

// The value of the request's first Content-Length; 0 when absent or not a plain number.
std::size_t request_content_length(const HeaderList& headers);

// True when every host in a CALLBACK value ("<http://host:port/path>" one or more) is `peer_ip`.
bool callback_names_peer(std::string_view callback, std::string_view peer_ip);

std::string escape_xml(std::string_view text);

}  // namespace velmora::cast::stable_dlna
