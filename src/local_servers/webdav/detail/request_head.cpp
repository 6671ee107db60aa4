// Beast takes the first Host and equal repeated Content-Length values, and a Transfer-Encoding
// without chunked as a body of none; each is a way to make two readers of one stream disagree
// where a request ends, so they are refused here.
#include "local_servers/webdav/detail/request_head.h"

#include <boost/beast/http/field.hpp>

#include "base/ascii.h"
#include "base/http_refusal.h"

namespace velmora::webdav::detail {

void prepare_parser(RequestParser& parser) {
  parser.body_limit(boost::none);
  parser.header_limit(kHeaderLimit);
}

unsigned refusal_for_head(const RequestParser& parser) {
  const auto& head = parser.get();
  int hosts = 0;
  int lengths = 0;
  bool transfer_encoding = false;
  for (const auto& field : head) {
    const std::string_view name = field.name_string();
    const std::string_view value = field.value();
    if (base::iequals_ascii(name, "Host")) {
      if (++hosts > 1 || !base::is_valid_host_value(value)) {
        return 400;
      }
    } else if (base::iequals_ascii(name, "Content-Length")) {
      if (++lengths > 1 || value.find(',') != std::string_view::npos) {
        return 400;
      }
    } else if (base::iequals_ascii(name, "Transfer-Encoding")) {
      transfer_encoding = true;
    }
  }
  if (transfer_encoding && !parser.chunked()) {
    return 400;
  }
  return 0;
}

}  // namespace velmora::webdav::detail
