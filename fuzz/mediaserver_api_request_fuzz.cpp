// MediaServer's API request reader: any bytes through Beast's request parser with the server's
// limits and the servers' request checks, then the refusal or the answer the server would send. No
// input crashes it, every reply is a JSON envelope with an integer code, and no log line shows the
// secret.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "base/http_refusal.h"
#include "base/http_request_io.h"
#include "bin/mediaserver/api.h"
#include "bin/mediaserver/registry.h"

namespace {

namespace http = boost::beast::http;
namespace mediaserver = velmora::mediaserver;

constexpr char kSecret[] = "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mediaserver_api_request_fuzz: %s\n", what);
  std::abort();
}

const mediaserver::StreamRegistry& registry() {
  static mediaserver::StreamRegistry streams;
  static const bool filled = [] {
    streams.claim("live/test");
    streams.set_tracks("live/test", {{mediaserver::TrackKind::video, "H264", 1280, 720},
                                     {mediaserver::TrackKind::audio, "AAC", 0, 0}});
    streams.add_player("live/test", {"p1", "10.77.0.2", 50123, "10.77.0.1", 8554});
    streams.claim("live/a/b");
    streams.set_tracks("live/a/b", {{mediaserver::TrackKind::video, "H264", 640, 360}});
    return true;
  }();
  (void)filled;
  return streams;
}

void check_reply(const mediaserver::ApiReply& reply) {
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("code") ||
      !body["code"].is_number_integer()) {
    fail("a reply that is not an envelope");
  }
  if (body["code"] == 0 && reply.status != 200) {
    fail("success with another status");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(mediaserver::kApiRequestHeadLimit);
  parser.body_limit(mediaserver::kApiRequestBodyLimit);
  parser.eager(true);
  boost::system::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if ((!error || error == http::error::need_more) && !parser.is_done()) {
    error.clear();
    parser.put_eof(error);  // the peer closed after these bytes
  }
  if (error) {
    if (auto status = velmora::base::refusal_for_read_error(error)) {
      if (*status != 400 && *status != 413 && *status != 431) {
        fail("a refusal status out of the three");
      }
      check_reply(mediaserver::refusal_reply(*status));
    }
    return 0;
  }
  const auto& request = parser.get();
  const std::string target(request.target());
  if (auto status = velmora::base::refusal_for_request(request)) {
    if (*status != 400) {
      fail("a Host refusal other than 400");
    }
    check_reply(mediaserver::refusal_reply(*status));
    return 0;
  }
  if (velmora::base::host_field_values(request).size() != 1 && request.version() >= 11) {
    fail("an HTTP/1.1 request without exactly one Host was let through");
  }
  check_reply(
      mediaserver::handle_api_request(request.method_string(), target, kSecret, registry()));
  if (mediaserver::mask_secret(target).find(std::string("secret=") + kSecret) !=
      std::string::npos) {
    fail("the secret shown in a log line");
  }
  return 0;
}
