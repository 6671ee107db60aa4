// Finished members are joined when the next one starts, so a long-lived group does not grow.
#include "base/thread_group.h"

#include <atomic>
#include <cassert>
#include <system_error>
#include <vector>

#include <pthread.h>

namespace velmora::base {

ThreadGroup::~ThreadGroup() {
  stop_and_join();
}

std::expected<void, std::string>
ThreadGroup::start(std::string name, std::function<void()> body, std::function<void()> on_stop) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    return std::unexpected(std::string("the owner of the thread has stopped"));
  }
  join_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([name = std::move(name), body = std::move(body), done] {
      if (!name.empty()) {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      }
      body();
      done->store(true);
    });
    members_.push_back(Member{std::move(thread), std::move(on_stop), done});
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

bool ThreadGroup::wait_for(std::chrono::microseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return woken_; });
}

bool ThreadGroup::is_stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void ThreadGroup::stop_and_join() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& m : members_) {
      if (m.on_stop) {
        hooks.push_back(m.on_stop);
      }
    }
  }
  // The hooks run before the waits end, so a body woken by the stop finds what its hook set;
  // outside the lock, since a hook may wait for its body.
  for (const auto& hook : hooks) {
    hook();
  }
  std::list<Member> members;
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
    members.swap(members_);
  }
  wake_.notify_all();
  for (auto& m : members) {
    assert(m.thread.get_id() != std::this_thread::get_id());
    m.thread.join();
  }
}

std::size_t ThreadGroup::size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

void ThreadGroup::join_finished_locked() {
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velmora::base
