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

#include "base/page_path.h"
#include "local_servers/webdav/confined_fs.h"
#include "local_servers/webdav/detail/property_xml.h"

namespace velmora::webdav::detail {

// The multistatus body for `target` (and its children to `depth`, -1 for all), a folder or a
// file whose links were followed; `href_path` is the decoded request path. Children are reached
// beneath `root` only: a link among them that leads out of it, or nowhere, is left out. None
// when `target` does not exist.
std::optional<std::string> list_properties(const std::filesystem::path& root,
                                           const Entry& target,
                                           std::string_view href_path,
                                           int depth,
                                           const PropfindQuery& query);

// Applies every change or none to the file or folder open as `fd` (-1 when it cannot carry
// properties: each change is refused); the multistatus body with each property's status.
std::string apply_property_update(int fd,
                                  std::string_view href_path,
                                  const std::vector<PropertyChange>& changes);

// `entry` opened so its attributes can be read and written: a regular file or a folder, never
// through a link, never blocking on a FIFO; -1 (closed) for anything else.
base::FileDescriptor open_for_properties(const Entry& entry);

// Every dead property of `from` set on `to` as well (both open files or folders).
void copy_dead_properties(int from, int to);

// The media type by the name's extension, "application/octet-stream" when unknown.
std::string_view content_type_of(std::string_view name);

// RFC 9110's date form, "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string http_date(std::time_t when);

// A strong tag from the modification time and the size, quotes included.
std::string entity_tag(const struct timespec& modified, std::uint64_t size);

}  // namespace velmora::webdav::detail
