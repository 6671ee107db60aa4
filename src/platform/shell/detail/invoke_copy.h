// Calls a handler through a copy, so the handler may replace itself (or its siblings) while it
// runs without destroying the closure that is executing.
#pragma once

#include <utility>

namespace velmora::shell::detail {

template <class F, class... Args>
decltype(auto) invoke_copy(const F& handler, Args&&... args) {
  F copy = handler;
  return copy(std::forward<Args>(args)...);
}

}  // namespace velmora::shell::detail
