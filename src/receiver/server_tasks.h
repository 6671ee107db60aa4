// The eight server tasks of one start, over what the start bound.
#pragma once

#include <vector>

#include "receiver/lifecycle.h"

namespace velmora::receiver {

std::vector<TaskHandle> start_receiver_server_tasks(const ReceiverContextPtr& context,
                                                    ServerTaskInputs& inputs);

}  // namespace velmora::receiver
