// Messages carry sequence numbers; the ring holds [first_, first_ + size), so a cursor below
// first_ means the member missed messages that were meant for it.
#include "local_servers/signaling/room_channel.h"

#include <algorithm>

namespace velmora::signaling {

RoomSubscription::RoomSubscription(std::shared_ptr<RoomChannel> channel, std::uint64_t cursor)
    : channel_(std::move(channel)), cursor_(cursor) {
}

RoomSubscription::~RoomSubscription() {
  channel_->unsubscribe(this);
}

RoomSubscription::Next RoomSubscription::take(std::string& out) {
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
  return Next::message;
}

std::unique_ptr<RoomSubscription> RoomChannel::subscribe(Wake wake) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<RoomSubscription> member(
      new RoomSubscription(shared_from_this(), first_ + ring_.size()));
  members_.emplace_back(member.get(), std::move(wake));
  return member;
}

bool RoomChannel::publish(std::string message) {
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex_);
    if (members_.empty()) {
      return false;
    }
    ring_.push_back(std::move(message));
    if (ring_.size() > capacity_) {
      ring_.pop_front();
      ++first_;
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

void RoomChannel::unsubscribe(const RoomSubscription* member) {
  std::lock_guard lock(mutex_);
  std::erase_if(members_, [member](const auto& entry) { return entry.first == member; });
  if (members_.empty()) {
    // Nobody can read them any more; a later member starts after them anyway.
    first_ += ring_.size();
    ring_.clear();
  }
}

}  // namespace velmora::signaling
