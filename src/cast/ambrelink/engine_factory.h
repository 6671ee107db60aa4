// The program's cast engine: one AmbrelinkBackend per start, over the receiver identity kept in
// the start's identity folder.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "cast/cast_backend.h"

namespace velmora::cast::ambrelink {

// Each engine loads (or makes) its identity when it starts, and hands a release it cannot run
// where it is dropped to `blocking`, which must outlive every engine made.
CastBackendFactory ambrelink_backend_factory(boost::asio::thread_pool& blocking);

}  // namespace velmora::cast::ambrelink
