// Stub: the handler lands in a later commit.
#include "local_servers/webdav/webdav_handler.h"

namespace velmora::webdav {

namespace {

boost::asio::awaitable<Response> not_built(Request) {
  co_return text_response(501);
}

}  // namespace

Handler make_webdav_handler(WebdavOptions) {
  return not_built;
}

}  // namespace velmora::webdav
