// A raw HTTP/1.1 exchange with the test server, for requests curl will not send as they stand
// (broken heads, bodies cut off) and for loops of many small requests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::webdav::testing {

struct RawAnswer {
  int status = 0;                              // 0: no status line came
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string text;  // everything the server sent
};

// Connects to 127.0.0.1:`port`, sends `request` whole and reads until the server closes (at
// most 20 s: a bound far above any deadline under test).
RawAnswer exchange(std::uint16_t port, const std::string& request);

// Splits what a server sent into its first answer.
RawAnswer parse_answer(const std::string& text);

// "METHOD path HTTP/1.1", Host, the extra header lines, Content-Length of `body` when it is
// given, "Connection: close", then the body.
std::string request_text(const std::string& method,
                         const std::string& path,
                         const std::string& extra_headers = {},
                         const std::optional<std::string>& body = std::nullopt);

}  // namespace velmora::webdav::testing
