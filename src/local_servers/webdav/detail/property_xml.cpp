// Namespaces are resolved on the parsed tree by walking up to the declaring element; a name
// whose prefix is undeclared makes the whole body malformed, as RFC 4918 asks.
#include "local_servers/webdav/detail/property_xml.h"

#include <sstream>

#include <pugixml.hpp>

namespace velmora::webdav::detail {

namespace {

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// The namespace a prefix stands for where `node` is; none when it is not declared (or is
// declared empty, which only the default namespace may be).
std::optional<std::string> resolve_prefix(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") {
    return std::string(kXmlNs);
  }
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (; node; node = node.parent()) {
    if (node.type() != pugi::node_element) {
      continue;
    }
    if (const pugi::xml_attribute declared = node.attribute(attribute.c_str())) {
      const std::string value = declared.value();
      if (value.empty() && !prefix.empty()) {
        return std::nullopt;
      }
      return value;
    }
  }
  if (prefix.empty()) {
    return std::string();
  }
  return std::nullopt;
}

std::optional<PropertyName> element_name(pugi::xml_node node) {
  const std::string_view full = node.name();
  const std::size_t colon = full.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : full.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? full : full.substr(colon + 1);
  // Not a namespaced name: ":a", "a:" or "a:b:c".
  if (local.empty() || colon == 0 || local.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  auto ns = resolve_prefix(node, prefix);
  if (!ns) {
    return std::nullopt;
  }
  return PropertyName{std::move(*ns), std::string(local)};
}

bool is_dav(const std::optional<PropertyName>& name, std::string_view local) {
  return name && name->ns == kDav && name->name == local;
}

// Every element below `node` has a name whose prefix is declared.
bool names_resolve(pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && (!element_name(child) || !names_resolve(child))) {
      return false;
    }
  }
  return true;
}

std::optional<pugi::xml_node>
parse_root(pugi::xml_document& document, std::string_view body, std::string_view root_name) {
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed) {
    return std::nullopt;
  }
  const pugi::xml_node root = document.document_element();
  if (!is_dav(element_name(root), root_name) || !names_resolve(root)) {
    return std::nullopt;
  }
  return root;
}

std::vector<pugi::xml_node> element_children(pugi::xml_node node) {
  std::vector<pugi::xml_node> children;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) {
      children.push_back(child);
    }
  }
  return children;
}

// The property element as a fragment that stands on its own: every namespace declaration in
// scope at it is copied onto it.
std::string self_contained(pugi::xml_node property) {
  pugi::xml_document fragment;
  pugi::xml_node copy = fragment.append_copy(property);
  for (pugi::xml_node above = property.parent(); above; above = above.parent()) {
    if (above.type() != pugi::node_element) {
      continue;
    }
    for (pugi::xml_attribute attribute : above.attributes()) {
      const std::string_view name = attribute.name();
      if ((name == "xmlns" || name.starts_with("xmlns:")) && !copy.attribute(attribute.name())) {
        copy.append_attribute(attribute.name()).set_value(attribute.value());
      }
    }
  }
  std::ostringstream out;
  fragment.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

std::optional<PropfindQuery> parse_propfind(std::string_view body) {
  PropfindQuery query;
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return query;
  }
  pugi::xml_document document;
  const auto root = parse_root(document, body, "propfind");
  if (!root) {
    return std::nullopt;
  }
  for (pugi::xml_node child : element_children(*root)) {
    const auto name = element_name(child);
    if (is_dav(name, "allprop")) {
      query.kind = PropfindQuery::Kind::all;
      return query;
    }
    if (is_dav(name, "propname")) {
      query.kind = PropfindQuery::Kind::names;
      return query;
    }
    if (is_dav(name, "prop")) {
      query.kind = PropfindQuery::Kind::listed;
      for (pugi::xml_node property : element_children(child)) {
        query.listed.push_back(*element_name(property));
      }
      return query;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<PropertyChange>> parse_propertyupdate(std::string_view body) {
  pugi::xml_document document;
  const auto root = parse_root(document, body, "propertyupdate");
  if (!root) {
    return std::nullopt;
  }
  std::vector<PropertyChange> changes;
  for (pugi::xml_node instruction : element_children(*root)) {
    const auto kind = element_name(instruction);
    const bool set = is_dav(kind, "set");
    if (!set && !is_dav(kind, "remove")) {
      continue;
    }
    for (pugi::xml_node prop : element_children(instruction)) {
      if (!is_dav(element_name(prop), "prop")) {
        continue;
      }
      for (pugi::xml_node property : element_children(prop)) {
        PropertyChange change{*element_name(property), !set, {}};
        if (set) {
          change.stored = self_contained(property);
        }
        changes.push_back(std::move(change));
      }
    }
  }
  return changes;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

std::string empty_element(const PropertyName& name) {
  if (name.ns == kDav) {
    return "<D:" + name.name + "/>";
  }
  if (name.ns.empty()) {
    return "<" + name.name + " xmlns=\"\"/>";
  }
  return "<P:" + name.name + " xmlns:P=\"" + xml_escape(name.ns) + "\"/>";
}

}  // namespace velmora::webdav::detail
