// The receiver's lifecycle commands: start_receiver, stop_receiver, get_receiver_status.
#pragma once

#include "commands/registry.h"
#include "receiver/lifecycle.h"

namespace velmora::receiver {

void register_receiver_commands(commands::CommandRegistry& registry, ReceiverContextPtr context);

}  // namespace velmora::receiver
