// WebDAV properties of files: live ones from stat, dead ones in "user." extended attributes, and
// the multistatus answers of PROPFIND and PROPPATCH.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_servers/webdav/detail/property_xml.h"

namespace velmora::webdav::detail {

// The multistatus body for `local` (and its children to `depth`, -1 for all); `href_path` is
// the decoded request path. None when `local` does not exist.
std::optional<std::string> list_properties(const std::filesystem::path& local,
                                           std::string_view href_path,
                                           int depth,
                                           const PropfindQuery& query);

// Applies every change or none; the multistatus body with each property's status.
std::string apply_property_update(const std::filesystem::path& local,
                                  std::string_view href_path,
                                  const std::vector<PropertyChange>& changes);

// The attribute names holding dead properties of `path` (the link itself for a link).
std::vector<std::string> list_dead_property_keys(const std::filesystem::path& path);

std::optional<std::string> read_xattr(const std::filesystem::path& path, const std::string& key);

// The media type by file extension, "application/octet-stream" when unknown.
std::string_view content_type_of(const std::filesystem::path& path);

// RFC 9110's date form, "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string http_date(std::time_t when);

// A strong tag from the modification time and the size, quotes included.
std::string entity_tag(const struct timespec& modified, std::uint64_t size);

}  // namespace velmora::webdav::detail
