// A room's bounded broadcast: a ring of the last 100 messages, and of at most kRoomByteBudget
// bytes, with one cursor per member. A member sees only what was published after it joined; one
// whose next message was pushed out of the ring has fallen too far behind and is told so.
// Messages every member has taken are dropped at once. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::signaling {

inline constexpr std::size_t kRoomCapacity = 100;
// Far above a whole offer/answer/candidate exchange (some tens of KiB) and four times the
// largest message a member may send.
inline constexpr std::size_t kRoomByteBudget = 1024 * 1024;

// Shared by the ring and the members writing it out, so no member copies it.
using RoomMessage = std::shared_ptr<const std::string>;

class RoomChannel;

// One member's receiving end; the wake-up is called (from the publishing thread) after each
// publish, and must not block.
class RoomSubscription {
public:
  enum class Next { message, empty, lagged };

  ~RoomSubscription();
  RoomSubscription(const RoomSubscription&) = delete;
  RoomSubscription& operator=(const RoomSubscription&) = delete;

  // The next message into `out`, or why there is none.
  Next take(RoomMessage& out);

private:
  friend class RoomChannel;
  RoomSubscription(std::shared_ptr<RoomChannel> channel, std::uint64_t cursor);

  std::shared_ptr<RoomChannel> channel_;
  std::uint64_t cursor_;  // guarded by the channel's mutex
};

class RoomChannel : public std::enable_shared_from_this<RoomChannel> {
public:
  using Wake = std::shared_ptr<std::function<void()>>;

  explicit RoomChannel(std::size_t capacity = kRoomCapacity,
                       std::size_t byte_budget = kRoomByteBudget)
      : capacity_(capacity), byte_budget_(byte_budget) {}

  // `wake` is kept until the subscription ends.
  std::unique_ptr<RoomSubscription> subscribe(Wake wake);

  // False when no member is subscribed (the message is dropped).
  bool publish(std::string message);

  std::size_t subscribers() const;

  // The bytes of the messages the ring holds.
  std::size_t buffered_bytes() const;

private:
  friend class RoomSubscription;
  void unsubscribe(const RoomSubscription* member);
  void pop_front();
  // Drops the messages every member has taken.
  void trim_taken();

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  const std::size_t byte_budget_;
  std::deque<RoomMessage> ring_;
  std::size_t bytes_ = 0;
  std::uint64_t first_ = 0;  // sequence number of ring_.front()
  std::vector<std::pair<const RoomSubscription*, Wake>> members_;
};

}  // namespace velmora::signaling
