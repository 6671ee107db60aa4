// A sender writes these documents, so every walk over them is a loop: the nesting of an element
// tree of a megabyte must not become the depth of the stack.
#include "platform/ambrelink/detail/soap.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace ambrelink::renderer_detail {

namespace {

std::string_view local_name(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_local(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && local_name(child.name()) == name) {
      return child;
    }
  }
  return {};
}

// The first element below `root`, in document order, whose local name is `name`.
pugi::xml_node find_local(pugi::xml_node root, std::string_view name) {
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    if (node.type() == pugi::node_element && local_name(node.name()) == name) {
      return node;
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) {
      node = node.parent();
    }
    if (node && node != root) {
      node = node.next_sibling();
    }
  }
  return {};
}

}  // namespace

std::optional<SoapCall> parse_soap_call(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) {
    return std::nullopt;
  }
  pugi::xml_node envelope = child_local(document, "Envelope");
  pugi::xml_node soap_body = child_local(envelope, "Body");
  pugi::xml_node call = soap_body.first_child();
  while (call && call.type() != pugi::node_element) {
    call = call.next_sibling();
  }
  if (!call) {
    return std::nullopt;
  }
  SoapCall out;
  out.action = std::string(local_name(call.name()));
  for (pugi::xml_node arg : call.children()) {
    if (arg.type() == pugi::node_element) {
      out.args[std::string(local_name(arg.name()))] = arg.child_value();
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_upnp_time(std::string_view text) {
  std::uint64_t parts[3] = {};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find(':', at) : text.find('.', at);
    if (i < 2 && end == std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view digits = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (digits.empty() || (i > 0 && digits.size() != 2)) {
      return std::nullopt;
    }
    auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (ec != std::errc() || stop != digits.data() + digits.size() || (i > 0 && parts[i] > 59)) {
      return std::nullopt;
    }
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  std::uint64_t ms = 0;
  if (at < text.size() || text.ends_with('.')) {
    std::string_view fraction = text.substr(at);
    if (fraction.empty()) {
      return std::nullopt;
    }
    std::uint64_t scale = 100;
    for (char c : fraction) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      ms += static_cast<std::uint64_t>(c - '0') * scale;
      scale /= 10;
    }
  }
  // Hours whose milliseconds wrap around would name some small time instead.
  constexpr std::uint64_t kMaxHours = std::numeric_limits<std::uint64_t>::max() / 3'600'000 - 1;
  if (parts[0] > kMaxHours) {
    return std::nullopt;
  }
  return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + ms;
}

std::string format_upnp_time(std::int64_t ms) {
  if (ms < 0) {
    ms = 0;
  }
  std::int64_t seconds = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::string didl_metadata_json(std::string_view didl, std::uint32_t* media_kind) {
  nlohmann::json out = nlohmann::json::object();
  pugi::xml_document document;
  if (!didl.empty() && document.load_buffer(didl.data(), didl.size())) {
    pugi::xml_node item = find_local(document, "item");
    if (!item) {
      item = document;
    }
    auto take = [&](std::string_view element, const char* key) {
      if (pugi::xml_node node = find_local(item, element)) {
        std::string value = node.child_value();
        if (!value.empty()) {
          out[key] = value;
        }
      }
    };
    take("title", "title");
    take("artist", "artist");
    if (!out.contains("artist")) {
      take("creator", "artist");
    }
    take("album", "album");
    take("albumArtURI", "artworkUrl");
    take("class", "class");
  }
  std::string item_class = out.value("class", "");
  if (media_kind != nullptr) {
    *media_kind = item_class.starts_with("object.item.audioItem") ? 1 : 2;
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ambrelink::renderer_detail
