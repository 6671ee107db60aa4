// A server's cap on its open connections, in all and per peer address: one slot per accepted
// connection, given back when its holder goes. So a flood from one peer cannot take every
// descriptor of the process, nor every slot of the server from the other peers. Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora::base {

class ConnectionSlots {
  struct Count {
    Count(std::size_t total, std::size_t peer) : cap(total), per_peer(peer) {}

    std::mutex mutex;
    const std::size_t cap;
    const std::size_t per_peer;
    std::size_t used = 0;
    std::map<std::string, std::size_t> peers;
  };

public:
  // Held by one connection; outlives the slots object if it must.
  class Slot {
  public:
    Slot(Slot&& other) noexcept
        : count_(std::exchange(other.count_, nullptr)), peer_(std::move(other.peer_)) {}

    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        count_ = std::exchange(other.count_, nullptr);
        peer_ = std::move(other.peer_);
      }
      return *this;
    }

    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    ~Slot() { release(); }

  private:
    friend class ConnectionSlots;

    Slot(std::shared_ptr<Count> count, std::string peer)
        : count_(std::move(count)), peer_(std::move(peer)) {}

    void release() {
      if (!count_) {
        return;
      }
      std::lock_guard lock(count_->mutex);
      --count_->used;
      if (auto found = count_->peers.find(peer_); found != count_->peers.end()) {
        if (--found->second == 0) {
          count_->peers.erase(found);
        }
      }
      count_.reset();
    }

    std::shared_ptr<Count> count_;
    std::string peer_;
  };

  ConnectionSlots(std::size_t cap, std::size_t per_peer)
      : count_(std::make_shared<Count>(cap, per_peer)) {}

  // A slot for a connection from `peer` (its address), or nothing when the server's or that
  // peer's slots are all taken.
  std::optional<Slot> try_take(const std::string& peer) {
    std::lock_guard lock(count_->mutex);
    if (count_->used >= count_->cap) {
      return std::nullopt;
    }
    std::size_t& of_peer = count_->peers[peer];
    if (of_peer >= count_->per_peer) {
      if (of_peer == 0) {
        count_->peers.erase(peer);
      }
      return std::nullopt;
    }
    ++of_peer;
    ++count_->used;
    return Slot(count_, peer);
  }

  std::size_t in_use() const {
    std::lock_guard lock(count_->mutex);
    return count_->used;
  }

private:
  std::shared_ptr<Count> count_;
};

}  // namespace velmora::base
