// Dead properties are kept beside the file in its "user." extended attributes, never in side
// files of the served folder; a file system without them answers 403 for each property. Every
// file is reached through a folder descriptor and its name, never through a path.
#include "local_servers/webdav/detail/properties.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/ascii.h"
#include "local_servers/webdav/path_confinement.h"

namespace velmora::webdav::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyPrefix = "user.webdav.";
// Deeper than any tree a client lists on purpose; keeps the walk's stack and descriptors bounded.
constexpr int kMaxNesting = 256;

// The attribute name of a dead property: Clark notation, "{ns}name".
std::string key_of(const PropertyName& name) {
  return std::string(kKeyPrefix) + "{" + name.ns + "}" + name.name;
}

std::optional<PropertyName> name_of_key(std::string_view key) {
  if (!key.starts_with(kKeyPrefix)) {
    return std::nullopt;
  }
  key.remove_prefix(kKeyPrefix.size());
  const std::size_t close = key.find('}');
  if (!key.starts_with('{') || close == std::string_view::npos) {
    return std::nullopt;
  }
  return PropertyName{std::string(key.substr(1, close - 1)), std::string(key.substr(close + 1))};
}

std::string status_line(unsigned status) {
  switch (status) {
  case 200:
    return "HTTP/1.1 200 OK";
  case 403:
    return "HTTP/1.1 403 Forbidden";
  case 404:
    return "HTTP/1.1 404 Not Found";
  case 409:
    return "HTTP/1.1 409 Conflict";
  case 424:
    return "HTTP/1.1 424 Failed Dependency";
  default:
    return "HTTP/1.1 500 Internal Server Error";
  }
}

constexpr std::string_view kLiveNames[] = {"resourcetype", "getcontentlength", "getlastmodified",
                                           "getetag", "getcontenttype"};
// Live properties this server cannot change, and those it does not offer (no locking).
constexpr std::string_view kProtectedNames[] = {
    "resourcetype",   "getcontentlength", "getlastmodified", "getetag",
    "getcontenttype", "lockdiscovery",    "supportedlock",   "creationdate"};

bool is_protected(const PropertyName& name) {
  return name.ns == kDav &&
         std::ranges::find(kProtectedNames, name.name) != std::end(kProtectedNames);
}

// The value of a live property of DAV:, none when this resource has no such property.
std::optional<std::string>
live_property(std::string_view name, std::string_view file_name, const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  if (name == "resourcetype") {
    return folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
  }
  if (name == "getlastmodified") {
    return "<D:getlastmodified>" + http_date(info.st_mtim.tv_sec) + "</D:getlastmodified>";
  }
  if (folder) {
    return std::nullopt;
  }
  if (name == "getcontentlength") {
    return "<D:getcontentlength>" + std::to_string(info.st_size) + "</D:getcontentlength>";
  }
  if (name == "getetag") {
    return "<D:getetag>" +
           xml_escape(entity_tag(info.st_mtim, static_cast<std::uint64_t>(info.st_size))) +
           "</D:getetag>";
  }
  if (name == "getcontenttype") {
    return "<D:getcontenttype>" + std::string(content_type_of(file_name)) + "</D:getcontenttype>";
  }
  return std::nullopt;
}

struct Propstat {
  std::map<unsigned, std::string> by_status;  // the property elements of each status

  void add(unsigned status, const std::string& element) { by_status[status] += element; }

  void write(std::string& out) const {
    for (const auto& [status, elements] : by_status) {
      out += "<D:propstat><D:prop>" + elements + "</D:prop><D:status>" + status_line(status) +
             "</D:status></D:propstat>";
    }
  }
};

base::FileDescriptor open_properties_at(int folder, const std::string& name) {
  struct stat before {};

  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::FileDescriptor();
  }
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (S_ISDIR(before.st_mode)) {
    flags |= O_DIRECTORY;
  } else if (!S_ISREG(before.st_mode)) {
    return base::FileDescriptor();
  }
  base::FileDescriptor fd(::openat(folder, name.c_str(), flags));

  struct stat opened {};

  // The name may have been replaced meanwhile; only what was looked at is described.
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    return base::FileDescriptor();
  }
  return fd;
}

std::vector<std::string> dead_property_keys(int fd) {
  std::vector<std::string> keys;
  if (fd < 0) {
    return keys;
  }
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) {
    return keys;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(fd, names.data(), names.size());
  if (got <= 0) {
    return keys;
  }
  names.resize(static_cast<std::size_t>(got));
  std::size_t start = 0;
  while (start < names.size()) {
    const std::size_t end = names.find('\0', start);
    const std::string_view key(names.data() + start,
                               (end == std::string::npos ? names.size() : end) - start);
    if (key.starts_with(kKeyPrefix)) {
      keys.emplace_back(key);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return keys;
}

std::optional<std::string> read_xattr(int fd, const std::string& key) {
  if (fd < 0) {
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, key.c_str(), nullptr, 0);
    if (size < 0) {
      return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, key.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) {
      return std::nullopt;  // ERANGE: it grew between the two calls
    }
  }
  return std::nullopt;
}

// One response: `name` in `folder` with the attributes `info`; `shown_name` gives the type.
void describe(int folder,
              const std::string& name,
              std::string_view shown_name,
              const struct stat& info,
              const std::string& href,
              const PropfindQuery& query,
              std::string& out) {
  const base::FileDescriptor fd = open_properties_at(folder, name);
  Propstat propstat;
  switch (query.kind) {
  case PropfindQuery::Kind::all:
  case PropfindQuery::Kind::names:
    for (const std::string_view live : kLiveNames) {
      if (auto value = live_property(live, shown_name, info)) {
        propstat.add(200, query.kind == PropfindQuery::Kind::names
                              ? empty_element({std::string(kDav), std::string(live)})
                              : *value);
      }
    }
    for (const std::string& key : dead_property_keys(fd.get())) {
      const auto dead = name_of_key(key);
      if (!dead) {
        continue;
      }
      if (query.kind == PropfindQuery::Kind::names) {
        propstat.add(200, empty_element(*dead));
      } else if (auto value = read_xattr(fd.get(), key)) {
        propstat.add(200, *value);
      }
    }
    break;
  case PropfindQuery::Kind::listed:
    for (const PropertyName& wanted : query.listed) {
      std::optional<std::string> value;
      if (wanted.ns == kDav) {
        value = live_property(wanted.name, shown_name, info);
      }
      if (!value) {
        value = read_xattr(fd.get(), key_of(wanted));
      }
      if (value) {
        propstat.add(200, *value);
      } else {
        propstat.add(404, empty_element(wanted));
      }
    }
    break;
  }
  out += "<D:response><D:href>" + xml_escape(href) + "</D:href>";
  propstat.write(out);
  out += "</D:response>";
}

struct Walk {
  const fs::path& root;
  const PropfindQuery& query;
  std::string& out;
};

void walk(const Walk& walk_state,
          int folder,
          const std::string& name,
          const struct stat& info,
          const std::string& relative,
          const std::string& decoded,
          int depth,
          int nesting) {
  const bool is_folder = S_ISDIR(info.st_mode);
  std::string href = percent_encode_path(decoded);
  if (is_folder && !href.ends_with('/')) {
    href += '/';
  }
  const std::string_view shown = std::string_view(relative).substr(relative.rfind('/') + 1);
  describe(folder, name, shown, info, href, walk_state.query, walk_state.out);
  if (!is_folder || depth == 0 || nesting >= kMaxNesting) {
    return;
  }
  const base::FileDescriptor inner(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (inner.get() < 0) {
    return;
  }
  std::string base = decoded;
  if (!base.ends_with('/')) {
    base += '/';
  }
  for (const std::string& child : folder_names(inner.get())) {
    const std::string child_relative = relative.empty() ? child : relative + "/" + child;

    struct stat child_info {};

    if (::fstatat(inner.get(), child.c_str(), &child_info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (!S_ISLNK(child_info.st_mode)) {
      walk(walk_state, inner.get(), child, child_info, child_relative, base + child, depth - 1,
           nesting + 1);
      continue;
    }
    // A link is listed with what it leads to while that lies beneath the root, and is not
    // entered, so a loop of links cannot run forever.
    auto target = find_beneath(walk_state.root, child_relative, LastLink::follow);
    if (!target) {
      continue;
    }
    auto target_info = stat_entry(*target);
    if (!target_info || S_ISLNK(target_info->st_mode)) {
      continue;
    }
    std::string link_href = percent_encode_path(base + child);
    if (S_ISDIR(target_info->st_mode)) {
      link_href += '/';
    }
    describe(target->folder.get(), target->name, child, *target_info, link_href, walk_state.query,
             walk_state.out);
  }
}

std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" +
         responses + "</D:multistatus>";
}

}  // namespace

std::optional<std::string> list_properties(const fs::path& root,
                                           const Entry& target,
                                           std::string_view href_path,
                                           int depth,
                                           const PropfindQuery& query) {
  auto info = stat_entry(target);
  if (!info || S_ISLNK(info->st_mode)) {
    return std::nullopt;
  }
  std::string responses;
  walk(Walk{root, query, responses}, target.folder.get(), target.name, *info, target.relative,
       std::string(href_path), depth, 0);
  return multistatus(responses);
}

std::string apply_property_update(int fd,
                                  std::string_view href_path,
                                  const std::vector<PropertyChange>& changes) {
  struct Undo {
    std::string key;
    std::optional<std::string> previous;
  };

  std::vector<Undo> done;
  std::vector<unsigned> statuses(changes.size(), 424);
  bool failed = false;
  for (std::size_t i = 0; i < changes.size() && !failed; ++i) {
    const PropertyChange& change = changes[i];
    if (is_protected(change.name)) {
      statuses[i] = 403;
      failed = true;
      break;
    }
    const std::string key = key_of(change.name);
    std::optional<std::string> previous = read_xattr(fd, key);
    int result = 0;
    if (change.remove) {
      result = fd < 0 ? -1 : ::fremovexattr(fd, key.c_str());
      if (result != 0 && errno == ENODATA) {
        result = 0;
      }
    } else {
      result =
          fd < 0 ? -1 : ::fsetxattr(fd, key.c_str(), change.stored.data(), change.stored.size(), 0);
    }
    if (result != 0) {
      statuses[i] = 403;
      failed = true;
      break;
    }
    statuses[i] = 200;
    done.push_back({key, std::move(previous)});
  }
  if (failed) {
    for (auto undo = done.rbegin(); undo != done.rend(); ++undo) {
      if (undo->previous) {
        ::fsetxattr(fd, undo->key.c_str(), undo->previous->data(), undo->previous->size(), 0);
      } else {
        ::fremovexattr(fd, undo->key.c_str());
      }
    }
    for (unsigned& status : statuses) {
      if (status == 200) {
        status = 424;
      }
    }
  }
  Propstat propstat;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    propstat.add(statuses[i], empty_element(changes[i].name));
  }
  std::string response =
      "<D:response><D:href>" + xml_escape(percent_encode_path(href_path)) + "</D:href>";
  propstat.write(response);
  response += "</D:response>";
  return multistatus(response);
}

base::FileDescriptor open_for_properties(const Entry& entry) {
  return open_properties_at(entry.folder.get(), entry.name);
}

void copy_dead_properties(int from, int to) {
  for (const std::string& key : dead_property_keys(from)) {
    if (auto value = read_xattr(from, key)) {
      ::fsetxattr(to, key.c_str(), value->data(), value->size(), 0);
    }
  }
}

std::string http_date(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

std::string entity_tag(const struct timespec& modified, std::uint64_t size) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"",
                static_cast<unsigned long long>(modified.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(modified.tv_nsec),
                static_cast<unsigned long long>(size));
  return text;
}

std::string_view content_type_of(std::string_view name) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };

  static constexpr Entry kTypes[] = {
      {".aac", "audio/aac"},         {".avi", "video/x-msvideo"},
      {".bmp", "image/bmp"},         {".css", "text/css"},
      {".flac", "audio/flac"},       {".gif", "image/gif"},
      {".htm", "text/html"},         {".html", "text/html"},
      {".ico", "image/x-icon"},      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},        {".js", "text/javascript"},
      {".json", "application/json"}, {".m4a", "audio/mp4"},
      {".m4v", "video/mp4"},         {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},   {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},         {".mpeg", "video/mpeg"},
      {".mpg", "video/mpeg"},        {".ogg", "audio/ogg"},
      {".opus", "audio/opus"},       {".pdf", "application/pdf"},
      {".png", "image/png"},         {".srt", "application/x-subrip"},
      {".svg", "image/svg+xml"},     {".ts", "video/mp2t"},
      {".txt", "text/plain"},        {".vtt", "text/vtt"},
      {".wav", "audio/wav"},         {".webm", "video/webm"},
      {".webp", "image/webp"},       {".xml", "text/xml"},
      {".zip", "application/zip"},
  };
  const std::string extension = base::lower_ascii(fs::path(std::string(name)).extension().string());
  for (const Entry& entry : kTypes) {
    if (entry.extension == extension) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace velmora::webdav::detail
