// Setting the flag is enough: the transfer sees it at its next check and removes it itself.
#include "local_files/cancel_slot.h"

namespace velmora::local_files {

std::expected<void, std::string> cancel_transfer(CancelSlot& slot) {
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  if (**guard) {
    (***guard)->store(true);
  }
  return {};
}

}  // namespace velmora::local_files
