// Name resolution for the direct sender: an address is taken as it stands, a host name goes to
// the resolver, and a cancelled task stops waiting for it.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace velmora::direct_stream::detail {

struct Resolved {
  boost::asio::ip::address address;
  std::string error;  // the reason there is no address; empty when there is one
};

// The first address `host` names.
boost::asio::awaitable<Resolved> resolve_first(const std::string& host);

}  // namespace velmora::direct_stream::detail
