// The identity test keeps an ending transfer from clearing the flag of one that started after it.
#include "local_servers/webdav_client/detail/transfer_slot.h"

namespace velmora::webdav_client::detail {

std::expected<SlotClaim, std::string> SlotClaim::claim(app::TransferCancelSlot& slot,
                                                       std::string_view busy_text) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  if (**guard) {
    return std::unexpected(std::string(busy_text));
  }
  **guard = flag;
  return SlotClaim(&slot, std::move(flag));
}

SlotClaim::SlotClaim(SlotClaim&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), flag_(std::move(other.flag_)) {
}

SlotClaim::~SlotClaim() {
  if (slot_ == nullptr) {
    return;
  }
  if (auto guard = slot_->lock(); guard && **guard && (***guard).get() == flag_.get()) {
    (*guard)->reset();
  }
}

}  // namespace velmora::webdav_client::detail
