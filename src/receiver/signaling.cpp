// The negotiation's HTTP server: the three routes, the body limit and the wind-down that the
// task's cancellation starts.
#include "receiver/signaling.h"

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "http_client/http_client.h"
#include "logging/logging.h"

namespace velmora::receiver {

namespace asio = boost::asio;

namespace {

logging::LoggerPtr log() {
  static const logging::LoggerPtr logger = logging::get(kSignalingLogTarget);
  return logger;
}

bool is_negotiation_path(std::string_view path) {
  return path == "/cast/request" || path == "/negotiation" || path == "/";
}

webdav::Response plain(unsigned status) {
  return webdav::text_response(status, http::status_text(static_cast<int>(status)),
                               "text/plain; charset=utf-8");
}

// The body, or the status to refuse it with: 413 past the limit, 400 when it cannot be read.
asio::awaitable<std::expected<std::string, unsigned>> receive_body(webdav::Request& request) {
  if (const auto length = request.headers.get("Content-Length")) {
    std::uint64_t declared = 0;
    const auto [end, error] =
        std::from_chars(length->data(), length->data() + length->size(), declared);
    if (error == std::errc{} && end == length->data() + length->size() &&
        declared > kNegotiationBodyLimit) {
      co_return std::unexpected(413u);
    }
  }
  auto reading = webdav::read_body(request, kNegotiationBodyLimit);
  auto body = co_await std::move(reading);
  if (!body) {
    co_return std::unexpected(body.error() == webdav::kBodyTooLargeText ? 413u : 400u);
  }
  co_return std::move(*body);
}

asio::awaitable<webdav::Response> answer_request(SignalingStatePtr state, webdav::Request request) {
  if (!is_negotiation_path(request.path())) {
    co_return plain(404);
  }
  if (request.method != "POST") {
    webdav::Response refused = plain(405);
    refused.headers.set("Allow", "POST");
    co_return refused;
  }
  auto receiving = receive_body(request);
  auto body = co_await std::move(receiving);
  if (!body) {
    co_return plain(body.error());
  }
  const NegotiationAnswer answer = handle_negotiation(*state, *body, request.peer_address);
  co_return webdav::text_response(200, answer.body, "application/json");
}

// The HTTP server's result, from whichever thread its task ends on.
class ServerEnding {
public:
  explicit ServerEnding(const asio::any_io_executor& executor) : done(executor, 1) {}

  void finish(const std::exception_ptr& error, std::expected<void, std::string> served) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& failure) {
        served = std::unexpected(std::string(failure.what()));
      } catch (...) {
        served = std::unexpected(std::string("signaling server failed"));
      }
    }
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(served);
    }
    done.try_send(boost::system::error_code{});
  }

  std::optional<std::expected<void, std::string>> result() {
    std::lock_guard lock(mutex_);
    return result_;
  }

  // Holds one token once the server has ended.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;

private:
  std::mutex mutex_;
  std::optional<std::expected<void, std::string>> result_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> run_signaling_server(webdav::TcpListener listener,
                                                                       SignalingStatePtr state) {
  if (const auto address = listener.local_address()) {
    log()->info("Starting Signaling Server on {}", *address);
  } else {
    log()->warn("Signaling Server starting, but local_addr failed: {}", address.error());
  }
  webdav::Handler handler = [state](webdav::Request request) {
    return answer_request(state, std::move(request));
  };
  // The HTTP server runs its accept loop on a strand of its own. Awaited here, a cancel of this
  // task would follow it there by a raw pointer into this frame, freed when the loop happens to
  // end by itself at that moment. So the server is a task of its own, and this task's cancel
  // reaches it only through the stop channel.
  const auto executor = co_await asio::this_coro::executor;
  auto ending = std::make_shared<ServerEnding>(executor);
  auto [stop_sender, stop_receiver] = webdav::make_stop_channel();
  asio::co_spawn(
      executor, webdav::serve_http(std::move(listener), std::move(handler), stop_receiver),
      [ending](const std::exception_ptr& error, std::expected<void, std::string> served) {
        ending->finish(error, std::move(served));
      });
  auto waiting = ending->done.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(waiting);
  auto served = ending->result();
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (!served || cancellation.cancelled() != asio::cancellation_type::none) {
    // No more accepts; accepted connections finish their request.
    stop_sender.send();
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return std::move(*served);
}

}  // namespace velmora::receiver
