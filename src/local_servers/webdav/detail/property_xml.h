// The PROPFIND and PROPPATCH bodies read with pugixml (prefixes resolved by hand, since pugixml
// does not). Touches no file: the fuzzer builds it alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webdav::detail {

inline constexpr std::string_view kDav = "DAV:";

struct PropertyName {
  std::string ns;  // namespace URI, empty for none
  std::string name;

  bool operator==(const PropertyName&) const = default;
};

struct PropfindQuery {
  enum class Kind { all, names, listed };
  Kind kind = Kind::all;
  std::vector<PropertyName> listed;
};

// None for a body that is not a well-formed propfind (an empty body asks for all).
std::optional<PropfindQuery> parse_propfind(std::string_view body);

struct PropertyChange {
  PropertyName name;
  bool remove = false;
  std::string stored;  // set: the property element, namespace declarations included
};

// The set and remove instructions in document order; none for a malformed body.
std::optional<std::vector<PropertyChange>> parse_propertyupdate(std::string_view body);

// Text and attribute values with &, <, > and " escaped.
std::string xml_escape(std::string_view text);

// An empty element of that name, declaring its own namespace.
std::string empty_element(const PropertyName& name);

}  // namespace velmora::webdav::detail
