// The slot through which a running transfer shares its cancel flag with the cancel command:
// the transfer stores a fresh flag when it starts and removes it at its end; the command only
// sets the flag that is there.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/poison_mutex.h"

namespace velmora::local_files {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using CancelSlot = app::PoisonMutex<std::optional<CancelFlag>>;

// Sets the present flag; with nothing running it does nothing. Fails only on a poisoned slot.
std::expected<void, std::string> cancel_transfer(CancelSlot& slot);

}  // namespace velmora::local_files
