// Messages carry sequence numbers; the ring holds [first_, first_ + size), so a cursor below
// first_ means the member missed messages that were meant for it.
#include "local_servers/signaling/room_channel.h"

#include <algorithm>
#include <limits>

namespace velmora::signaling {

RoomSubscription::RoomSubscription(std::shared_ptr<RoomChannel> channel, std::uint64_t cursor)
    : channel_(std::move(channel)), cursor_(cursor) {
}

RoomSubscription::~RoomSubscription() {
  channel_->unsubscribe(this);
}

RoomSubscription::Next RoomSubscription::take(RoomMessage& out) {
  std::lock_guard lock(channel_->mutex_);
  if (cursor_ < channel_->first_) {
    return Next::lagged;
  }
  const std::uint64_t index = cursor_ - channel_->first_;
  if (index >= channel_->ring_.size()) {
    return Next::empty;
  }
  out = channel_->ring_[index];
  ++cursor_;
  if (index == 0) {
    channel_->trim_taken();
  }
  return Next::message;
}

std::unique_ptr<RoomSubscription> RoomChannel::subscribe(Wake wake) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<RoomSubscription> member(
      new RoomSubscription(shared_from_this(), first_ + ring_.size()));
  members_.emplace_back(member.get(), std::move(wake));
  // What the others have all read is of no use to the newcomer either.
  trim_taken();
  return member;
}

bool RoomChannel::publish(std::string message) {
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex_);
    if (members_.empty()) {
      return false;
    }
    bytes_ += message.size();
    ring_.push_back(std::make_shared<const std::string>(std::move(message)));
    // The newest message always stays, even one larger than the whole budget.
    while (ring_.size() > 1 && (ring_.size() > capacity_ || bytes_ > byte_budget_)) {
      pop_front();
    }
    wakes.reserve(members_.size());
    for (const auto& [member, wake] : members_) {
      wakes.push_back(wake);
    }
  }
  // Outside the lock: a wake-up may take the message at once.
  for (const auto& wake : wakes) {
    if (wake && *wake) {
      (*wake)();
    }
  }
  return true;
}

std::size_t RoomChannel::subscribers() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

std::size_t RoomChannel::buffered_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void RoomChannel::unsubscribe(const RoomSubscription* member) {
  std::lock_guard lock(mutex_);
  std::erase_if(members_, [member](const auto& entry) { return entry.first == member; });
  // Nobody left may need what the leaver had not read; a later member starts after it anyway.
  trim_taken();
}

void RoomChannel::pop_front() {
  bytes_ -= ring_.front()->size();
  ring_.pop_front();
  ++first_;
}

void RoomChannel::trim_taken() {
  std::uint64_t slowest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [member, wake] : members_) {
    slowest = std::min(slowest, member->cursor_);
  }
  while (!ring_.empty() && first_ < slowest) {
    pop_front();
  }
}

}  // namespace velmora::signaling
