// The WebDAV handler over one root folder: PROPFIND, PROPPATCH, MKCOL, GET, HEAD, PUT, DELETE,
// COPY and MOVE, without locking, URL prefix or index pages. File work runs on the blocking pool.
#pragma once

#include <filesystem>

#include "local_servers/webdav/http_types.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::webdav {

struct WebdavOptions {
  std::filesystem::path root{};
  boost::asio::thread_pool* blocking = nullptr;  // must outlive the handler's requests
};

// The handler sees the request after every rewrite: a path that decodes to a NUL or a dot
// segment is refused with 403 before anything else, as is a Destination that does. Links are
// followed only while they stay beneath the root; a path that leaves it answers 404. DELETE,
// MOVE and COPY take a link at the end of their path as the link itself.
Handler make_webdav_handler(WebdavOptions options);

}  // namespace velmora::webdav
