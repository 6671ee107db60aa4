// A value behind a mutex that remembers when a holder failed: once a holder leaves by an
// exception, every later lock fails with "poisoned lock: another task failed inside".
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::app {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
public:
  // Access to the value while the lock is held. Leaving its scope by an exception poisons.
  class Guard {
  public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}

    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() { return owner_->value_; }

    T* operator->() { return &owner_->value_; }

  private:
    friend class PoisonMutex;

    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    Guard(PoisonMutex& owner, std::try_to_lock_t)
        : owner_(&owner), lock_(owner.mutex_, std::try_to_lock),
          exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;

  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  std::expected<Guard, std::string> lock() {
    Guard guard(*this);
    if (poisoned_.load()) {
      return std::unexpected(std::string(kPoisonedLockText));
    }
    return guard;
  }

  // Without waiting: none while another holder has it, else as lock().
  std::optional<std::expected<Guard, std::string>> try_lock() {
    Guard guard(*this, std::try_to_lock);
    if (!guard.lock_.owns_lock()) {
      guard.owner_ = nullptr;
      return std::nullopt;
    }
    if (poisoned_.load()) {
      return std::expected<Guard, std::string>(std::unexpected(std::string(kPoisonedLockText)));
    }
    return std::expected<Guard, std::string>(std::move(guard));
  }

  // For users to whom a poisoned lock is a broken invariant: ends the process.
  Guard lock_or_abort() {
    auto guard = lock();
    if (!guard) {
      std::fprintf(stderr, "fatal: %s\n", guard.error().c_str());
      std::abort();
    }
    return std::move(*guard);
  }

  bool is_poisoned() const { return poisoned_.load(); }

private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velmora::app
