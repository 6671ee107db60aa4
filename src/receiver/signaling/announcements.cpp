// A waiting reader has a one-slot wake-up channel; senders fill the queue under its mutex and
// wake the readers after unlocking, since a wake-up may resume the reader on the spot.
#include "receiver/signaling/announcements.h"

#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace velmora::receiver {

namespace asio = boost::asio;

namespace detail {

using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using WakePtr = std::shared_ptr<WakeChannel>;

struct AnnouncementQueue {
  explicit AnnouncementQueue(std::size_t room) : capacity(room == 0 ? 1 : room) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<std::string> values;  // the newest `capacity` values, oldest first
  std::uint64_t next_seq = 0;      // sequence number of the next value sent
  std::vector<AnnouncementReader*> readers;
  bool closed = false;
};

struct AnnouncementReader {
  explicit AnnouncementReader(std::shared_ptr<AnnouncementQueue> q) : queue(std::move(q)) {}

  ~AnnouncementReader() {
    std::lock_guard lock(queue->mutex);
    std::erase(queue->readers, this);
  }

  AnnouncementReader(const AnnouncementReader&) = delete;
  AnnouncementReader& operator=(const AnnouncementReader&) = delete;

  std::shared_ptr<AnnouncementQueue> queue;
  std::uint64_t position = 0;  // under the queue's mutex, as `wake`
  WakePtr wake;                // while a receive waits
};

struct AnnouncementSenders {
  explicit AnnouncementSenders(std::shared_ptr<AnnouncementQueue> q) : queue(std::move(q)) {}

  // The last sender gone closes the queue; readers drain what is left, then see the end.
  ~AnnouncementSenders() {
    std::vector<WakePtr> wakes;
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
      for (auto* reader : queue->readers) {
        if (reader->wake) {
          wakes.push_back(reader->wake);
        }
      }
    }
    for (const auto& wake : wakes) {
      wake->try_send(boost::system::error_code{});
    }
  }

  AnnouncementSenders(const AnnouncementSenders&) = delete;
  AnnouncementSenders& operator=(const AnnouncementSenders&) = delete;

  std::shared_ptr<AnnouncementQueue> queue;
};

namespace {

std::shared_ptr<AnnouncementReader> add_reader(const std::shared_ptr<AnnouncementQueue>& queue) {
  auto reader = std::make_shared<AnnouncementReader>(queue);
  std::lock_guard lock(queue->mutex);
  reader->position = queue->next_seq;
  queue->readers.push_back(reader.get());
  return reader;
}

// Under the queue's mutex.
std::optional<Announcement> take(AnnouncementReader& reader) {
  AnnouncementQueue& queue = *reader.queue;
  const std::uint64_t waiting = queue.next_seq - reader.position;
  if (waiting == 0) {
    return std::nullopt;
  }
  if (waiting > queue.capacity) {
    reader.position = queue.next_seq;
    return Announcement{queue.values.back(), waiting - 1};
  }
  const std::uint64_t oldest = queue.next_seq - queue.values.size();
  Announcement next{queue.values[reader.position - oldest], 0};
  ++reader.position;
  return next;
}

}  // namespace

}  // namespace detail

bool AnnouncementSender::send(std::string session_id) const {
  if (!senders_) {
    return false;
  }
  auto& queue = *senders_->queue;
  std::vector<detail::WakePtr> wakes;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.readers.empty()) {
      return false;
    }
    queue.values.push_back(std::move(session_id));
    if (queue.values.size() > queue.capacity) {
      queue.values.pop_front();
    }
    ++queue.next_seq;
    for (auto* reader : queue.readers) {
      if (reader->wake) {
        wakes.push_back(reader->wake);
      }
    }
  }
  for (const auto& wake : wakes) {
    wake->try_send(boost::system::error_code{});
  }
  return true;
}

AnnouncementReceiver AnnouncementSender::subscribe() const {
  if (!senders_) {
    return AnnouncementReceiver();
  }
  return AnnouncementReceiver(detail::add_reader(senders_->queue));
}

std::size_t AnnouncementSender::receiver_count() const {
  if (!senders_) {
    return 0;
  }
  std::lock_guard lock(senders_->queue->mutex);
  return senders_->queue->readers.size();
}

AnnouncementReceiver::AnnouncementReceiver(AnnouncementReceiver&&) noexcept = default;
AnnouncementReceiver& AnnouncementReceiver::operator=(AnnouncementReceiver&&) noexcept = default;
AnnouncementReceiver::~AnnouncementReceiver() = default;

asio::awaitable<std::optional<Announcement>> AnnouncementReceiver::receive() {
  if (!reader_) {
    co_return std::nullopt;
  }
  // The wake-up channel lives in this frame, so it never outlasts the runtime that made it.
  const auto wake = std::make_shared<detail::WakeChannel>(co_await asio::this_coro::executor, 1);

  struct Registration {
    detail::AnnouncementReader& reader;
    const detail::WakePtr& wake;

    ~Registration() {
      std::lock_guard lock(reader.queue->mutex);
      if (reader.wake == wake) {
        reader.wake.reset();
      }
    }
  } registration{*reader_, wake};

  {
    std::lock_guard lock(reader_->queue->mutex);
    reader_->wake = wake;
  }
  for (;;) {
    {
      std::lock_guard lock(reader_->queue->mutex);
      if (auto next = detail::take(*reader_)) {
        co_return next;
      }
      if (reader_->queue->closed) {
        co_return std::nullopt;
      }
    }
    // A wake-up sent between the check and this wait stays in the channel's one slot.
    auto [error] = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

std::optional<Announcement> AnnouncementReceiver::try_receive() {
  if (!reader_) {
    return std::nullopt;
  }
  std::lock_guard lock(reader_->queue->mutex);
  return detail::take(*reader_);
}

bool AnnouncementReceiver::is_closed() const {
  if (!reader_) {
    return true;
  }
  std::lock_guard lock(reader_->queue->mutex);
  return reader_->queue->closed && reader_->position == reader_->queue->next_seq;
}

std::pair<AnnouncementSender, AnnouncementReceiver> make_announcement_queue(std::size_t capacity) {
  auto queue = std::make_shared<detail::AnnouncementQueue>(capacity);
  AnnouncementSender sender(std::make_shared<detail::AnnouncementSenders>(queue));
  return {sender, AnnouncementReceiver(detail::add_reader(queue))};
}

}  // namespace velmora::receiver
