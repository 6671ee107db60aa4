// The network watch: restarts the receiver when the Wi-Fi adapter's address has changed on two
// checks in a row. One per process, started by the first successful start, never stopped.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "receiver/lifecycle.h"

namespace velmora::receiver {

boost::asio::awaitable<void> run_receiver_network_watch(ReceiverContextPtr context);

// Starts the watch the first time; later calls do nothing.
void spawn_receiver_network_watch(const ReceiverContextPtr& context);

}  // namespace velmora::receiver
