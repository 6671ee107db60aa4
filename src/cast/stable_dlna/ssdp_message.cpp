// An answer set is twenty times a query's size, so only a query that is an M-SEARCH in every
// part a control point sends gets one; anything short of it is someone else's traffic.
#include "cast/stable_dlna/ssdp_message.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace velmora::cast::stable_dlna {

namespace {

struct SearchFields {
  std::optional<std::string_view> man;
  std::optional<std::string_view> mx;
  std::optional<std::string_view> st;
};

// The value of `line` when it is the field `name` (with its colon), trimmed.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !base::iequals_ascii(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return base::trim_unicode_space(line.substr(name.size()));
}

bool is_decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_search_target(std::string_view datagram) {
  SearchFields fields;
  bool first = true;
  std::string_view rest = datagram;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (first) {
      if (line != "M-SEARCH * HTTP/1.1") {
        return std::nullopt;
      }
      first = false;
      continue;
    }
    if (!fields.man) {
      fields.man = field_value(line, "MAN:");
    }
    if (!fields.mx) {
      fields.mx = field_value(line, "MX:");
    }
    if (!fields.st) {
      fields.st = field_value(line, "ST:");
    }
  }
  if (!fields.man || *fields.man != "\"ssdp:discover\"" || !fields.mx || !is_decimal(*fields.mx) ||
      !fields.st || fields.st->empty()) {
    return std::nullopt;
  }
  return std::string(*fields.st);
}

std::vector<std::string> matching_notification_types(const std::vector<std::string>& types,
                                                     std::string_view target) {
  std::vector<std::string> out;
  for (const std::string& type : types) {
    if (target == "ssdp:all" || target == type) {
      out.push_back(type);
    }
  }
  return out;
}

}  // namespace velmora::cast::stable_dlna
