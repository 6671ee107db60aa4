// A transfer's hold on its direction's cancel slot: a fresh flag stored when it starts, taken
// out when it ends, but only while the slot still holds that same flag.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/managed_states.h"

namespace velmora::webdav_client::detail {

class SlotClaim {
public:
  // Fails with `busy_text` when another transfer holds the slot, or with the lock's text when
  // the slot is poisoned; the slot is then left as it was.
  static std::expected<SlotClaim, std::string> claim(app::TransferCancelSlot& slot,
                                                     std::string_view busy_text);

  SlotClaim(SlotClaim&& other) noexcept;
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;
  SlotClaim& operator=(SlotClaim&&) = delete;
  ~SlotClaim();

  bool cancelled() const { return flag_->load(); }

  const std::atomic<bool>& flag() const { return *flag_; }

private:
  SlotClaim(app::TransferCancelSlot* slot, std::shared_ptr<std::atomic<bool>> flag)
      : slot_(slot), flag_(std::move(flag)) {}

  app::TransferCancelSlot* slot_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace velmora::webdav_client::detail
