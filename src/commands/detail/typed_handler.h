// The typed registration's machinery: a handler's parameter list read from the declared
// arguments, and its result turned into the answer. Included by registry.h only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/arg_reading.h"
#include "commands/command_table.h"
#include "records/json/record.h"

namespace velmora::commands::detail {

// The parameter types (decayed) and result of a function object or function.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};

template <class R, class... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};

template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};

template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class T>
struct IsExpected : std::false_type {};

template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class Args, std::size_t... I>
std::optional<std::string> misfit_at(const CommandSpec& row, std::index_sequence<I...>) {
  std::optional<std::string> misfit;
  [[maybe_unused]] auto check = [&](std::size_t index, bool fits) {
    if (!misfit && !fits) {
      misfit = std::string(row.name) + ": the handler's parameter for `" +
               std::string(row.args[index].key) + "` does not read " +
               std::string(arg_kind_name(row.args[index].kind));
    }
  };
  (check(I, arg_type_fits<std::tuple_element_t<I, Args>>(row.args[I].kind)), ...);
  return misfit;
}

// The first parameter whose type does not fit its declared argument, or a count mismatch.
template <class Args>
std::optional<std::string> misfit_args(const CommandSpec& row) {
  constexpr std::size_t kCount = std::tuple_size_v<Args>;
  if (kCount != row.args.size()) {
    return std::string(row.name) + ": the handler takes " + std::to_string(kCount) +
           " arguments, the table declares " + std::to_string(row.args.size());
  }
  return misfit_at<Args>(row, std::make_index_sequence<kCount>{});
}

template <class Args, std::size_t... I>
std::expected<Args, std::string>
read_args_at(const CommandSpec& row, const Payload& payload, std::index_sequence<I...>) {
  Args out{};
  std::optional<std::string> failure;
  [[maybe_unused]] auto read_one =
      [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
        if (failure) {
          return;
        }
        using T = std::tuple_element_t<Index, Args>;
        auto value = read_arg<T>(row.name, row.args[Index], payload);
        if (value) {
          std::get<Index>(out) = std::move(*value);
        } else {
          failure = std::move(value.error());
        }
      };
  (read_one(std::integral_constant<std::size_t, I>{}), ...);
  if (failure) {
    return std::unexpected(std::move(*failure));
  }
  return out;
}

// Reads every declared argument in order; the first failure wins and later ones are not read.
template <class Args>
std::expected<Args, std::string> read_args(const CommandSpec& row, const Payload& payload) {
  return read_args_at<Args>(row, payload, std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Scalars become JSON values; records and lists are written by their own writers, so their
// objects keep the declared key order.
template <class T>
json::Value answer_value(T&& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, json::Value> || std::is_same_v<V, std::string> ||
                std::is_same_v<V, bool> || std::is_arithmetic_v<V>) {
    return json::Value(std::forward<T>(value));
  } else {
    return json::raw_json(json::to_compact(value));
  }
}

template <class R>
Answer to_answer(R&& result) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, Answer>) {
    return std::forward<R>(result);
  } else if constexpr (IsExpected<V>::value) {
    if (!result) {
      return std::unexpected(std::move(result.error()));
    }
    if constexpr (std::is_void_v<typename V::value_type>) {
      return json::Value(nullptr);
    } else {
      return answer_value(std::move(*result));
    }
  } else {
    return answer_value(std::forward<R>(result));
  }
}

template <class F, class Args>
Answer call_and_answer(const F& fn, Args&& args) {
  using R = decltype(std::apply(fn, std::forward<Args>(args)));
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::forward<Args>(args));
    return json::Value(nullptr);
  } else {
    return to_answer(std::apply(fn, std::forward<Args>(args)));
  }
}

template <class T>
struct AwaitableResult;

template <class T>
struct AwaitableResult<boost::asio::awaitable<T>> {
  using type = T;
};

template <class Args, class F>
boost::asio::awaitable<Answer>
run_typed_task(const CommandSpec* row, std::shared_ptr<const F> fn, Payload payload) {
  auto args = read_args<Args>(*row, payload);
  if (!args) {
    co_return std::unexpected(std::move(args.error()));
  }
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  auto task = std::apply(*fn, std::move(*args));
  using R = typename AwaitableResult<decltype(task)>::type;
  if constexpr (std::is_void_v<R>) {
    co_await std::move(task);
    co_return json::Value(nullptr);
  } else {
    R result = co_await std::move(task);
    co_return to_answer(std::move(result));
  }
}

}  // namespace velmora::commands::detail
