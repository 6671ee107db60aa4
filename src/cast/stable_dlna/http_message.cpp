// Header lookups of the front's messages and the wire form of its answers.
#include "cast/stable_dlna/http_message.h"

#include <sstream>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/ascii.h"

namespace velmora::cast::stable_dlna {

namespace http = boost::beast::http;

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::iequals_ascii(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::string serialize_answer(const FrontAnswer& answer) {
  http::response<http::string_body> message;
  message.version(11);
  message.result(answer.status);
  message.reason(answer.reason);
  // Names go out as written and in this order; the framing fields are ours alone.
  for (const auto& [name, value] : answer.headers) {
    message.insert(name, value);
  }
  message.insert("Content-Length", std::to_string(answer.body.size()));
  message.insert("Connection", "close");
  message.body() = answer.body;
  std::ostringstream out;
  out << message;
  return std::move(out).str();
}

}  // namespace velmora::cast::stable_dlna
