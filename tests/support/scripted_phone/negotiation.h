// The phone's side of the negotiation: HTTP requests to the receiver's signaling port and the
// reading of an accepted reply. Blocking calls, each with its own event loop and a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::scripted_phone {

struct HttpRequestSpec {
  std::string method = "POST";
  std::string target = "/cast/request";
  std::string body;
  bool chunked = false;  // the body in chunks, without Content-Length
};

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first field of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpPeer {
  std::string host = "127.0.0.1";
  std::uint16_t port = 27181;
  std::string source_ip;  // bound before connecting when not empty, e.g. "127.0.0.2"
  std::chrono::milliseconds timeout{10000};
};

// The requests on one kept-alive connection, the replies in order.
std::expected<std::vector<HttpReply>, std::string>
send_http_requests(const HttpPeer& peer, const std::vector<HttpRequestSpec>& requests);

std::expected<HttpReply, std::string> send_http_request(const HttpPeer& peer,
                                                        const HttpRequestSpec& request);

struct NegotiationOffer {
  std::int32_t version = 1;
  std::int32_t min_version = 1;
  std::vector<std::string> features = {"video_h264", "audio_aac", "touch",
                                       "key_nav",    "key_enter", "text_set"};
};

// {"proto":{"features":[...],"minVersion":M,"version":V}}
std::string negotiation_body(const NegotiationOffer& offer);

struct NegotiatedSession {
  std::string session_id;
  std::int32_t version = 0;
  std::vector<std::string> features;  // the receiver's list, in its order
  std::uint16_t video_port = 0;
  std::uint16_t audio_port = 0;
  std::uint16_t control_port = 0;
  std::string tv_ip;
  std::string tv_mac;
  std::string reply;  // the reply body as received
};

// POSTs `body` to "/cast/request". A rejection fails with "reject <reason>: <message>".
std::expected<NegotiatedSession, std::string> negotiate(const HttpPeer& peer,
                                                        const std::string& body);

}  // namespace velmora::scripted_phone
