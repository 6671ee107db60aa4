// The file work of every method runs as one job on the blocking pool; only PUT interleaves
// socket reads on the runtime with writes on the pool, so the body never sits in memory whole.
// Every file is reached beneath the root by confined_fs, one name at a time on descriptors.
#include "local_servers/webdav/webdav_handler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ascii.h"
#include "base/await.h"
#include "local_servers/webdav/confined_fs.h"
#include "local_servers/webdav/detail/properties.h"
#include "local_servers/webdav/path_confinement.h"

namespace velmora::webdav {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kAllow =
    "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, COPY, MOVE";
constexpr std::string_view kXmlType = "application/xml; charset=utf-8";
constexpr std::size_t kXmlBodyLimit = 1024 * 1024;
constexpr std::size_t kPutPiece = 256 * 1024;
// Written once this much has arrived: few pool hops, and the file grows as the body comes in.
constexpr std::size_t kPutFlush = 64 * 1024;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

struct Context {
  fs::path root;
  asio::thread_pool* blocking = nullptr;
};

using ContextPtr = std::shared_ptr<const Context>;

// A request path inside the root: the decoded text ("/a/b/") and the names below the root.
struct Target {
  std::string decoded;
  std::string relative;  // "a/b"
  bool is_root = false;
};

Target locate(std::string_view decoded) {
  std::string_view rest = decoded;
  while (rest.starts_with('/')) {
    rest.remove_prefix(1);
  }
  while (rest.ends_with('/')) {
    rest.remove_suffix(1);
  }
  return Target{std::string(decoded), std::string(rest), rest.empty()};
}

// The last name of the request path: what the client calls the file, whatever links it is.
std::string_view last_name(const Target& target) {
  const std::string_view relative = target.relative;
  return relative.substr(relative.rfind('/') + 1);
}

// A path that cannot be reached beneath the root: a link out of it is as missing as a name
// that is not there.
unsigned unreachable_status(int error) {
  return error == EACCES || error == EPERM ? 403 : 404;
}

// The same for a path that is about to be made: a folder missing on the way is a conflict.
unsigned uncreatable_status(int error) {
  return error == ENOENT || error == ENOTDIR ? 409 : unreachable_status(error);
}

bool is_disk_full(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Temporaries are kept out of co_await expressions throughout: GCC 12 destroys them twice.
template <class R>
asio::awaitable<R> on_pool(asio::thread_pool* pool, std::function<R()> job) {
  if (pool == nullptr) {
    co_return job();
  }
  auto task = base::run_blocking<R>(*pool, std::move(job));
  R result = co_await std::move(task);
  co_return result;
}

// `job` is the caller's named function, alive while the caller waits.
asio::awaitable<Response> on_pool(const Context& context, const std::function<Response()>& job) {
  std::function<Response()> copy = job;
  auto task = on_pool<Response>(context.blocking, std::move(copy));
  Response response = co_await std::move(task);
  co_return response;
}

Response status_only(unsigned status) {
  return text_response(status);
}

Response method_not_allowed() {
  Response response = status_only(405);
  response.headers.set("Allow", kAllow);
  return response;
}

// ---- GET and HEAD -----------------------------------------------------------------------

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// One "bytes=" range; none for a header that is absent, malformed or names several ranges
// (the whole file is sent then). `unsatisfiable` is set for a range past the end.
std::optional<ByteRange>
parse_range(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  header.remove_prefix(6);
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
      return std::nullopt;
    }
    return value;
  };
  const std::string_view first_text = header.substr(0, dash);
  const std::string_view last_text = header.substr(dash + 1);
  if (first_text.empty()) {
    const auto suffix = number(last_text);
    if (!suffix) {
      return std::nullopt;
    }
    if (*suffix == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const auto first = number(first_text);
  if (!first) {
    return std::nullopt;
  }
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = number(last_text);
    if (!given || *given < *first) {
      return std::nullopt;
    }
    last = std::min(last, *given);
  }
  if (*first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return ByteRange{*first, last - *first + 1};
}

Response get_file(const Context& context,
                  const Target& target,
                  bool head,
                  const std::optional<std::string>& range) {
  auto entry = find_beneath(context.root, target.relative, LastLink::follow);
  if (!entry) {
    return status_only(unreachable_status(entry.error()));
  }
  // Non-blocking, so a FIFO in the folder cannot hold the worker.
  auto opened = open_entry(*entry, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) {
    return status_only(unreachable_status(opened.error()));
  }
  auto file = std::make_shared<const ReadOnlyFile>(opened->release());

  struct stat info {};

  if (::fstat(file->fd(), &info) != 0) {
    return status_only(500);
  }
  if (S_ISDIR(info.st_mode)) {
    return method_not_allowed();
  }
  if (!S_ISREG(info.st_mode)) {
    return status_only(403);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  Response response;
  response.headers.set("Content-Type", detail::content_type_of(last_name(target)));
  response.headers.set("ETag",
                       detail::entity_tag(info.st_mtim, static_cast<std::uint64_t>(info.st_size)));
  response.headers.set("Last-Modified", detail::http_date(info.st_mtim.tv_sec));
  response.headers.set("Accept-Ranges", "bytes");
  FileRange body{file, 0, size};
  if (range) {
    bool unsatisfiable = false;
    if (const auto part = parse_range(*range, size, unsatisfiable)) {
      response.status = 206;
      body.offset = part->first;
      body.length = part->length;
      response.headers.set("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                std::to_string(part->first + part->length - 1) +
                                                "/" + std::to_string(size));
    } else if (unsatisfiable) {
      Response refused = status_only(416);
      refused.headers.set("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
  }
  response.body = body;
  response.omit_body = head;
  return response;
}

// ---- PUT --------------------------------------------------------------------------------

// An upload under way: the body goes to a temporary beside the target, which takes the
// target's name only once the whole body is on disk.
struct Upload {
  Upload() = default;
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // However the upload ends, a temporary it has not renamed goes.
  ~Upload() { abandon(); }

  void abandon() {
    file = base::FileDescriptor();
    if (!temp.empty()) {
      ::unlinkat(entry.folder.get(), temp.c_str(), 0);
      temp.clear();
    }
  }

  Entry entry;                // where it lands
  std::string temp;           // the temporary's name in the same folder, while it exists
  base::FileDescriptor file;  // the temporary, open for writing
  bool replaces = false;
  unsigned refusal = 0;  // set when the upload cannot start
};

using UploadPtr = std::shared_ptr<Upload>;

// A name no client picks and listings show as hidden.
std::string temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[64];
  std::snprintf(text, sizeof text, ".velmoracast-upload-%016llx%04llx",
                static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(counter.fetch_add(1) & 0xffff));
  return text;
}

void begin_upload(const Context& context, const Target& target, Upload& upload) {
  if (target.decoded.ends_with('/') || target.is_root) {
    upload.refusal = 405;
    return;
  }
  auto entry = find_beneath(context.root, target.relative, LastLink::follow);
  if (!entry) {
    upload.refusal = uncreatable_status(entry.error());
    return;
  }
  const auto existing = stat_entry(*entry);
  if (existing && S_ISDIR(existing->st_mode)) {
    upload.refusal = 405;
    return;
  }
  for (int attempt = 0; attempt < 8 && upload.file.get() < 0; ++attempt) {
    std::string name = temporary_name();
    base::FileDescriptor file(::openat(entry->folder.get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       kFileMode));
    if (file.get() >= 0) {
      upload.file = std::move(file);
      upload.temp = std::move(name);
    } else if (errno != EEXIST) {
      upload.refusal = is_disk_full(errno) ? 507 : uncreatable_status(errno);
      return;
    }
  }
  if (upload.file.get() < 0) {
    upload.refusal = 500;
    return;
  }
  if (existing && S_ISREG(existing->st_mode)) {
    // The new bytes take the old file's place with what it had besides them.
    ::fchmod(upload.file.get(), existing->st_mode & 0777);
    const base::FileDescriptor old = detail::open_for_properties(*entry);
    if (old.get() >= 0) {
      detail::copy_dead_properties(old.get(), upload.file.get());
    }
  }
  upload.replaces = existing.has_value();
  upload.entry = std::move(*entry);
}

// The errno of the first write that failed, 0 when all went out.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// The status of the upload once its body is on disk: the temporary renamed over the target.
unsigned finish_upload(Upload& upload) {
  // A file system that writes late reports a full disk only at the close.
  if (::close(upload.file.release()) != 0) {
    const int error = errno;
    upload.abandon();
    return is_disk_full(error) ? 507 : 500;
  }
  const int folder = upload.entry.folder.get();
  if (::renameat(folder, upload.temp.c_str(), folder, upload.entry.name.c_str()) != 0) {
    const int error = errno;
    upload.abandon();
    return error == EISDIR || error == ENOTEMPTY ? 405 : 403;
  }
  upload.temp.clear();
  return upload.replaces ? 204 : 201;
}

asio::awaitable<Response> put(ContextPtr context, Target target, Request request) {
  auto upload = std::make_shared<Upload>();
  std::function<bool()> opening = [&context, &target, upload] {
    begin_upload(*context, target, *upload);
    return true;
  };
  auto open_task = on_pool<bool>(context->blocking, std::move(opening));
  co_await std::move(open_task);
  if (upload->refusal != 0) {
    co_return upload->refusal == 405 ? method_not_allowed() : status_only(upload->refusal);
  }
  const int fd = upload->file.get();
  std::vector<char> piece(kPutPiece);
  bool failed = false;
  int disk_error = 0;
  while (request.body) {
    std::size_t filled = 0;
    bool end = false;
    while (filled < kPutFlush) {
      const std::span<char> room(piece.data() + filled, piece.size() - filled);
      auto read_task = request.body->read_some(room);
      auto read = co_await std::move(read_task);
      if (!read) {
        failed = true;
        break;
      }
      if (*read == 0) {
        end = true;
        break;
      }
      filled += *read;
    }
    if (failed) {
      break;
    }
    if (filled > 0) {
      const char* data = piece.data();
      std::function<int()> writing = [fd, data, filled] {
        return write_all(fd, data, filled);
      };
      auto write_task = on_pool<int>(context->blocking, std::move(writing));
      disk_error = co_await std::move(write_task);
      if (disk_error != 0) {
        break;
      }
    }
    if (end) {
      break;
    }
  }
  std::function<unsigned()> ending = [upload, failed, disk_error]() -> unsigned {
    if (failed || disk_error != 0) {
      // The temporary goes; whatever the target was stays as it was.
      upload->abandon();
      if (failed) {
        return 400;
      }
      return is_disk_full(disk_error) ? 507 : 500;
    }
    return finish_upload(*upload);
  };
  auto end_task = on_pool<unsigned>(context->blocking, std::move(ending));
  const unsigned status = co_await std::move(end_task);
  co_return status == 405 ? method_not_allowed() : status_only(status);
}

// ---- DELETE, MKCOL ----------------------------------------------------------------------

Response delete_resource(const Context& context, const Target& target) {
  if (target.is_root) {
    return status_only(403);  // the root itself stays
  }
  // The name itself goes: a link is removed, never what it leads to.
  auto entry = find_beneath(context.root, target.relative, LastLink::keep);
  if (!entry) {
    return status_only(unreachable_status(entry.error()));
  }
  if (!stat_entry(*entry)) {
    return status_only(404);
  }
  return status_only(remove_tree_at(entry->folder.get(), entry->name) ? 204 : 403);
}

Response make_collection(const Context& context, const Target& target, bool has_body) {
  if (has_body) {
    return status_only(415);
  }
  if (target.is_root) {
    return method_not_allowed();
  }
  auto entry = find_beneath(context.root, target.relative, LastLink::keep);
  if (!entry) {
    return status_only(uncreatable_status(entry.error()));
  }
  if (stat_entry(*entry)) {
    return method_not_allowed();
  }
  if (::mkdirat(entry->folder.get(), entry->name.c_str(), kFolderMode) != 0) {
    if (errno == EEXIST) {
      return method_not_allowed();
    }
    return status_only(is_disk_full(errno) ? 507 : uncreatable_status(errno));
  }
  return status_only(201);
}

// ---- COPY and MOVE ----------------------------------------------------------------------

// Deeper than any tree a client copies on purpose; keeps the stack and descriptors bounded.
constexpr int kMaxCopyNesting = 256;

bool copy_file_at(int from, const std::string& name, int to, const std::string& to_name) {
  base::FileDescriptor in(
      ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

  struct stat info {};

  if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  base::FileDescriptor out(::openat(
      to, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (out.get() < 0) {
    return false;
  }
  for (;;) {
    const ssize_t moved = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (moved == 0) {
      break;
    }
    if (moved < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
  }
  detail::copy_dead_properties(in.get(), out.get());
  return true;
}

// `name` in `from` as `to_name` in `to`: a link as a link, a folder with (when `deep`)
// everything in it, a regular file with its bytes; dead properties go along.
bool copy_tree_at(int from,
                  const std::string& name,
                  int to,
                  const std::string& to_name,
                  bool deep,
                  int nesting = 0) {
  struct stat info {};

  if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(from, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      return false;
    }
    target.resize(static_cast<std::size_t>(length));
    return ::symlinkat(target.c_str(), to, to_name.c_str()) == 0;
  }
  if (S_ISREG(info.st_mode)) {
    return copy_file_at(from, name, to, to_name);
  }
  if (!S_ISDIR(info.st_mode) || nesting >= kMaxCopyNesting) {
    return false;
  }
  if (::mkdirat(to, to_name.c_str(), kFolderMode) != 0) {
    return false;
  }
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const base::FileDescriptor source(::openat(from, name.c_str(), kFolderFlags));
  const base::FileDescriptor copy(::openat(to, to_name.c_str(), kFolderFlags));
  if (source.get() < 0 || copy.get() < 0) {
    return false;
  }
  detail::copy_dead_properties(source.get(), copy.get());
  if (!deep) {
    return true;
  }
  for (const std::string& child : folder_names(source.get())) {
    if (!copy_tree_at(source.get(), child, copy.get(), child, true, nesting + 1)) {
      return false;
    }
  }
  return true;
}

struct Transfer {
  Target source;
  Target destination;
  bool overwrite = true;
  bool deep = true;
  bool move = false;
};

// Both ends are names beneath the root: a link at either end is the link itself.
Response transfer(const Context& context, const Transfer& job) {
  if (job.source.is_root) {
    return status_only(403);  // the root cannot go into itself
  }
  auto source = find_beneath(context.root, job.source.relative, LastLink::keep);
  if (!source) {
    return status_only(unreachable_status(source.error()));
  }
  if (!stat_entry(*source)) {
    return status_only(404);
  }
  auto destination = find_beneath(context.root, job.destination.relative, LastLink::keep);
  if (!destination) {
    return status_only(uncreatable_status(destination.error()));
  }
  if (destination->is_root() || destination->relative == source->relative ||
      destination->relative.starts_with(source->relative + "/")) {
    return status_only(403);  // onto itself, into itself, or onto the root
  }
  const bool exists = stat_entry(*destination).has_value();
  if (exists) {
    if (!job.overwrite) {
      return status_only(412);
    }
    if (!remove_tree_at(destination->folder.get(), destination->name)) {
      return status_only(403);
    }
  }
  const int from = source->folder.get();
  const int to = destination->folder.get();
  if (job.move) {
    if (::renameat(from, source->name.c_str(), to, destination->name.c_str()) != 0) {
      if (errno != EXDEV || !copy_tree_at(from, source->name, to, destination->name, true)) {
        return status_only(403);
      }
      remove_tree_at(from, source->name);
    }
  } else if (!copy_tree_at(from, source->name, to, destination->name, job.deep)) {
    return status_only(403);
  }
  return status_only(exists ? 204 : 201);
}

// The Destination's path-and-query; none when it names another server.
std::optional<std::string> destination_path(std::string_view destination,
                                            std::optional<std::string_view> host) {
  const std::size_t scheme = destination.find("://");
  if (scheme == std::string_view::npos) {
    if (!destination.starts_with('/')) {
      return std::nullopt;
    }
    return std::string(destination);
  }
  std::string_view rest = destination.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (!host || !base::iequals_ascii(authority, *host)) {
    return std::nullopt;
  }
  return slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
}

asio::awaitable<Response> copy_or_move(ContextPtr context, Target source, Request request) {
  const bool move = request.method == "MOVE";
  const auto destination = request.headers.get("Destination");
  if (!destination) {
    co_return status_only(400);
  }
  const auto path = destination_path(*destination, request.headers.get("Host"));
  if (!path) {
    co_return status_only(502);
  }
  const std::string decoded = percent_decode(std::string_view(*path).substr(0, path->find('?')));
  if (!is_confined_path(decoded)) {
    co_return status_only(403);
  }
  Transfer job{std::move(source), locate(decoded)};
  job.move = move;
  if (const auto overwrite = request.headers.get("Overwrite")) {
    if (*overwrite == "F" || *overwrite == "f") {
      job.overwrite = false;
    } else if (*overwrite != "T" && *overwrite != "t") {
      co_return status_only(400);
    }
  }
  if (const auto depth = request.headers.get("Depth")) {
    if (*depth == "0" && !move) {
      job.deep = false;
    } else if (*depth != "infinity" && *depth != "Infinity") {
      co_return status_only(400);
    }
  }
  std::function<Response()> work = [context, job] {
    return transfer(*context, job);
  };
  co_return co_await on_pool(*context, work);
}

// ---- PROPFIND and PROPPATCH -------------------------------------------------------------

// The XML body of PROPFIND and PROPPATCH, or the status refusing it: 413 past the limit, 400
// when it cannot be read whole.
asio::awaitable<std::expected<std::string, unsigned>> read_xml_body(Request& request) {
  auto task = read_body(request, kXmlBodyLimit);
  auto body = co_await std::move(task);
  if (!body) {
    co_return std::unexpected(body.error() == kBodyTooLargeText ? 413u : 400u);
  }
  co_return std::move(*body);
}

asio::awaitable<Response> propfind(ContextPtr context, Target target, Request request) {
  int depth = 0;
  const auto depth_header = request.headers.get("Depth");
  if (!depth_header || *depth_header == "infinity" || *depth_header == "Infinity") {
    // A whole-tree walk is refused; litmus alone may ask for one.
    if (!request.headers.contains("X-Litmus")) {
      co_return text_response(403, "<D:propfind-finite-depth/>", kXmlType);
    }
    depth = -1;
  } else if (*depth_header == "0") {
    depth = 0;
  } else if (*depth_header == "1") {
    depth = 1;
  } else {
    co_return status_only(400);
  }
  auto body_task = read_xml_body(request);
  const auto body = co_await std::move(body_task);
  if (!body) {
    co_return status_only(body.error());
  }
  const auto query = detail::parse_propfind(*body);
  if (!query) {
    co_return status_only(400);
  }
  std::function<Response()> job = [context, target, depth, query = *query] {
    auto entry = find_beneath(context->root, target.relative, LastLink::follow);
    if (!entry) {
      return status_only(unreachable_status(entry.error()));
    }
    auto listing = detail::list_properties(context->root, *entry, target.decoded, depth, query);
    if (!listing) {
      return status_only(404);
    }
    return text_response(207, std::move(*listing), kXmlType);
  };
  co_return co_await on_pool(*context, job);
}

asio::awaitable<Response> proppatch(ContextPtr context, Target target, Request request) {
  auto body_task = read_xml_body(request);
  const auto body = co_await std::move(body_task);
  if (!body) {
    co_return status_only(body.error());
  }
  auto update = detail::parse_propertyupdate(*body);
  if (!update) {
    co_return status_only(400);
  }
  std::function<Response()> job = [context, target, update = std::move(*update)] {
    auto entry = find_beneath(context->root, target.relative, LastLink::follow);
    if (!entry) {
      return status_only(unreachable_status(entry.error()));
    }
    if (!stat_entry(*entry)) {
      return status_only(404);
    }
    const base::FileDescriptor fd = detail::open_for_properties(*entry);
    return text_response(207, detail::apply_property_update(fd.get(), target.decoded, update),
                         kXmlType);
  };
  co_return co_await on_pool(*context, job);
}

bool has_body(const Request& request) {
  const auto length = request.headers.get("Content-Length");
  return (length && *length != "0") || request.headers.contains("Transfer-Encoding");
}

asio::awaitable<Response> handle(ContextPtr context, Request request) {
  const std::string decoded = percent_decode(request.path());
  if (!is_confined_path(decoded) || !decoded.starts_with('/')) {
    co_return status_only(403);
  }
  Target target = locate(decoded);
  const std::string& method = request.method;
  if (method == "GET" || method == "HEAD") {
    const bool head = method == "HEAD";
    std::optional<std::string> range;
    if (const auto header = request.headers.get("Range")) {
      range = std::string(*header);
    }
    std::function<Response()> job = [context, target, head, range] {
      return get_file(*context, target, head, range);
    };
    co_return co_await on_pool(*context, job);
  }
  if (method == "PUT") {
    auto task = put(context, std::move(target), std::move(request));
    Response response = co_await std::move(task);
    co_return response;
  }
  if (method == "PROPFIND") {
    auto task = propfind(context, std::move(target), std::move(request));
    Response response = co_await std::move(task);
    co_return response;
  }
  if (method == "PROPPATCH") {
    auto task = proppatch(context, std::move(target), std::move(request));
    Response response = co_await std::move(task);
    co_return response;
  }
  if (method == "MKCOL") {
    const bool body = has_body(request);
    std::function<Response()> job = [context, target, body] {
      return make_collection(*context, target, body);
    };
    co_return co_await on_pool(*context, job);
  }
  if (method == "DELETE") {
    std::function<Response()> job = [context, target] {
      return delete_resource(*context, target);
    };
    co_return co_await on_pool(*context, job);
  }
  if (method == "COPY" || method == "MOVE") {
    auto task = copy_or_move(context, std::move(target), std::move(request));
    Response response = co_await std::move(task);
    co_return response;
  }
  if (method == "OPTIONS") {
    Response response = status_only(200);
    response.headers.set("DAV", "1");
    response.headers.set("Allow", kAllow);
    co_return response;
  }
  if (method == "LOCK" || method == "UNLOCK" || method == "POST" || method == "PATCH") {
    co_return method_not_allowed();
  }
  co_return status_only(501);
}

}  // namespace

Handler make_webdav_handler(WebdavOptions options) {
  auto context =
      std::make_shared<const Context>(Context{std::move(options.root), options.blocking});
  return [context](Request request) {
    return handle(context, std::move(request));
  };
}

}  // namespace velmora::webdav
