// Test program: one negotiation run on a small runtime of its own, inside whatever namespace it
// was started in. --config takes the configuration as JSON; --abandon-after-ms races it against
// a timer as the start's budget does. Prints one JSON line: the result (null when abandoned),
// "abandoned" and "elapsed_ms"; the log lines go to standard error.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "direct_stream/negotiation.h"
#include "records/json/record.h"
#include "records/json/value.h"
#include "records/records/mirroring.h"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using velmora::records::DirectNegotiationConfig;
using velmora::records::DirectNegotiationResult;

struct Outcome {
  std::optional<DirectNegotiationResult> result;
  bool abandoned = false;
};

asio::awaitable<void> negotiate(DirectNegotiationConfig config,
                                std::optional<std::chrono::milliseconds> abandon_after,
                                Outcome& out) {
  if (!abandon_after) {
    auto task = velmora::direct_stream::direct_tcp_negotiate(std::move(config));
    out.result = co_await std::move(task);
    co_return;
  }
  asio::steady_timer budget(co_await asio::this_coro::executor, *abandon_after);
  auto task = velmora::direct_stream::direct_tcp_negotiate(std::move(config));
  auto expiry = budget.async_wait(asio::use_awaitable);
  auto race = std::move(task) || std::move(expiry);
  auto winner = co_await std::move(race);
  if (winner.index() == 0) {
    out.result = std::get<0>(std::move(winner));
  } else {
    out.abandoned = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_text;
  std::optional<std::chrono::milliseconds> abandon_after;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--config") {
      config_text = argv[i + 1];
    } else if (flag == "--abandon-after-ms") {
      abandon_after = std::chrono::milliseconds(std::stol(argv[i + 1]));
    }
  }
  auto value = velmora::json::parse(config_text);
  if (!value) {
    std::cerr << "negotiation_driver: " << value.error() << "\n";
    return 2;
  }
  auto config = velmora::records::deserialize_direct_negotiation_config(*value);
  if (!config) {
    std::cerr << "negotiation_driver: " << config.error() << "\n";
    return 2;
  }

  asio::io_context io;
  Outcome outcome;
  std::optional<std::string> failure;
  const auto started = std::chrono::steady_clock::now();
  asio::co_spawn(io, negotiate(std::move(*config), abandon_after, outcome),
                 [&failure](std::exception_ptr error) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       failure = e.what();
                     }
                   }
                 });
  // Two workers, as the shared runtime has several.
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&io] { io.run(); });
  }
  for (auto& w : workers) {
    w.join();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (failure) {
    std::cerr << "negotiation_driver: " << *failure << "\n";
    return 1;
  }
  velmora::json::Value line = {
      {"result", outcome.result ? velmora::json::to_value(*outcome.result) : nullptr},
      {"abandoned", outcome.abandoned},
      {"elapsed_ms", elapsed.count()}};
  std::cout << velmora::json::write_compact(line) << std::endl;
  return 0;
}
