// The front's HTTP messages as plain values: a request as the front read it and an answer as it
// goes out, with header fields in their order and names as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::cast::stable_dlna {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FrontRequest {
  std::string method;
  std::string path;  // the request target as sent, query text included
  HeaderList headers;
  std::string body;
};

// Every answer ends its head with "Content-Length" (of `body`) and "Connection: close" after
// `headers`.
struct FrontAnswer {
  unsigned status = 200;
  std::string reason = "OK";
  HeaderList headers;
  std::string body;
};

// The answer's bytes, written by Beast's serializer.
std::string serialize_answer(const FrontAnswer& answer);

// The value of the first field named `name` (ASCII case-insensitive).
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

}  // namespace velmora::cast::stable_dlna
