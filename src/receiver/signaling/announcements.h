// The session announcements: a broadcast queue of session identifiers with room for the newest
// 16. Every accepted negotiation sends one; each session watcher reads them through its own
// receiver, and a receiver that fell behind by more than the room skips to the newest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace velmora::receiver {

inline constexpr std::size_t kAnnouncementCapacity = 16;

namespace detail {
struct AnnouncementQueue;
struct AnnouncementSenders;
struct AnnouncementReader;
}  // namespace detail

struct Announcement {
  std::string session_id;
  // How many older identifiers were passed over to reach this one (non-zero only when the
  // reader fell more than the capacity behind); the reader logs it.
  std::uint64_t skipped = 0;
};

class AnnouncementReceiver;

// The sending end. Copies share one queue; the queue closes when the last copy goes. Any
// thread, any number of senders.
class AnnouncementSender {
public:
  AnnouncementSender() = default;

  // True when a receiver was there to get it; without one the value is dropped.
  bool send(std::string session_id) const;

  // A receiver that sees what is sent from now on.
  AnnouncementReceiver subscribe() const;

  std::size_t receiver_count() const;

private:
  friend std::pair<AnnouncementSender, AnnouncementReceiver>
  make_announcement_queue(std::size_t capacity);

  explicit AnnouncementSender(std::shared_ptr<detail::AnnouncementSenders> senders)
      : senders_(std::move(senders)) {}

  std::shared_ptr<detail::AnnouncementSenders> senders_;
};

// One reader's end; moved, not copied. One task reads it at a time.
class AnnouncementReceiver {
public:
  AnnouncementReceiver() = default;
  AnnouncementReceiver(AnnouncementReceiver&&) noexcept;
  AnnouncementReceiver& operator=(AnnouncementReceiver&&) noexcept;
  AnnouncementReceiver(const AnnouncementReceiver&) = delete;
  AnnouncementReceiver& operator=(const AnnouncementReceiver&) = delete;
  ~AnnouncementReceiver();

  // Waits for the next identifier: the oldest unread one, or the newest with `skipped` set when
  // more than the capacity piled up. None once every sender is gone and nothing is left.
  // Cancellable: a cancelled wait ends with the operation_aborted error.
  boost::asio::awaitable<std::optional<Announcement>> receive();

  // The same without waiting: none when nothing is there (or the queue is closed).
  std::optional<Announcement> try_receive();

  bool is_closed() const;

private:
  friend class AnnouncementSender;
  friend std::pair<AnnouncementSender, AnnouncementReceiver>
  make_announcement_queue(std::size_t capacity);

  explicit AnnouncementReceiver(std::shared_ptr<detail::AnnouncementReader> reader)
      : reader_(std::move(reader)) {}

  std::shared_ptr<detail::AnnouncementReader> reader_;
};

// A new queue of `capacity` entries with its first receiver.
std::pair<AnnouncementSender, AnnouncementReceiver>
make_announcement_queue(std::size_t capacity = kAnnouncementCapacity);

}  // namespace velmora::receiver
