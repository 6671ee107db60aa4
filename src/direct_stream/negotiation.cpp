// The negotiation: one short-lived HTTP/1.1 connection per attempt (Beast on the shared
// runtime, never a proxy), classified into the failure kinds the pass loop acts on.
#include "direct_stream/negotiation.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

#include "direct_stream/detail/resolve.h"
#include "direct_stream/negotiation_log.h"
#include "records/json/record.h"
#include "records/records/text_helpers.h"

namespace velmora::direct_stream {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using records::DirectNegotiationResult;

constexpr auto kWindow = 15s;
constexpr auto kPassPause = 300ms;
constexpr auto kConnectLimit = 3s;
constexpr auto kRequestLimit = 5s;
constexpr auto kShortestRetryWait = 100ms;
constexpr std::uint64_t kLongestRetryHintMs = 2000;
// A reply is a small JSON object; anything near this is not one.
constexpr std::uint64_t kReplyLimit = 1 << 20;

enum class FailureKind { connect, unreachable, no_response, other, rejected };

std::string_view kind_name(FailureKind kind) {
  switch (kind) {
  case FailureKind::connect:
    return "Connect";
  case FailureKind::unreachable:
    return "Unreachable";
  case FailureKind::no_response:
    return "NoResponse";
  case FailureKind::other:
    return "Other";
  case FailureKind::rejected:
    return "Rejected";
  }
  return "Other";
}

struct TransportError {
  FailureKind kind = FailureKind::other;
  bool is_timeout = false;
  bool is_connect = false;
  records::CausedError error;
};

struct HttpReply {
  unsigned status = 0;
  std::string reason;
  std::string body;
};

TransportError transport_error(FailureKind kind,
                               bool is_timeout,
                               bool is_connect,
                               std::string text,
                               const std::string& cause) {
  TransportError out{kind, is_timeout, is_connect, {std::move(text), nullptr}};
  out.error.cause =
      std::make_shared<const records::CausedError>(records::CausedError{cause, nullptr});
  return out;
}

// "host:port" for the Host header; an IPv6 literal in brackets.
std::string host_header(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// One POST with the connection's and the request's limits; the connection is closed after it.
asio::awaitable<std::expected<HttpReply, TransportError>>
post_json(const std::string& host, std::uint16_t port, const std::string& body) {
  const auto started = Clock::now();
  const auto executor = co_await asio::this_coro::executor;
  // Looking the name up is part of setting the connection up, and within its limit.
  asio::steady_timer set_up_limit(executor, started + kConnectLimit);
  auto lookup = detail::resolve_first(host);
  auto expiry = set_up_limit.async_wait(asio::use_awaitable);
  auto race = std::move(lookup) || std::move(expiry);
  auto looked_up = co_await std::move(race);
  if (looked_up.index() == 1) {
    co_return std::unexpected(transport_error(FailureKind::unreachable, true, true,
                                              "connection timed out", "name lookup timed out"));
  }
  const detail::Resolved resolved = std::get<0>(std::move(looked_up));
  if (!resolved.error.empty()) {
    co_return std::unexpected(transport_error(FailureKind::connect, false, true,
                                              "error resolving " + host, resolved.error));
  }

  beast::tcp_stream stream(executor);
  stream.expires_at(started + kConnectLimit);
  auto connect = stream.async_connect(asio::ip::tcp::endpoint(resolved.address, port),
                                      asio::as_tuple(asio::use_awaitable));
  auto [connected] = co_await std::move(connect);
  if (connected == beast::error::timeout) {
    co_return std::unexpected(transport_error(FailureKind::unreachable, true, true,
                                              "connection timed out", connected.message()));
  }
  if (connected) {
    co_return std::unexpected(transport_error(FailureKind::connect, false, true,
                                              "connection failed", connected.message()));
  }

  // The request's limit runs from its start, connection included.
  stream.expires_at(started + kRequestLimit);
  http::request<http::string_body> request{http::verb::post, "/cast/request", 11};
  request.set(http::field::host, host_header(host, port));
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  auto classify = [](const boost::system::error_code& error, std::string text) {
    if (error == beast::error::timeout) {
      return transport_error(FailureKind::no_response, true, false, "request timed out",
                             error.message());
    }
    return transport_error(FailureKind::other, false, false, std::move(text), error.message());
  };
  auto write = http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  auto [written, sent_bytes] = co_await std::move(write);
  (void)sent_bytes;
  if (written) {
    co_return std::unexpected(classify(written, "error sending request"));
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kReplyLimit);
  auto read = http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  auto [received, read_bytes] = co_await std::move(read);
  (void)read_bytes;
  if (received) {
    co_return std::unexpected(classify(received, "error reading response"));
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  auto& response = parser.get();
  // The standard phrase of the code, as HTTP clients name a status; the server's own otherwise.
  std::string reason(http::obsolete_reason(response.result()));
  if (reason == "<unknown-status>" && !response.reason().empty()) {
    reason = std::string(response.reason());
  }
  co_return HttpReply{response.result_int(), std::move(reason), std::move(response.body())};
}

// How one attempt ended.
struct Attempt {
  enum class End { accepted, missing_ports, failed };
  End end = End::failed;
  DirectNegotiationResult result;  // when accepted
  FailureKind kind = FailureKind::other;
  std::string reason;  // when rejected
  std::optional<std::uint64_t> retry_after_ms;
};

Attempt failed(FailureKind kind) {
  Attempt out;
  out.kind = kind;
  return out;
}

std::string debug_text(const std::optional<std::string>& value) {
  return json::to_log(value);
}

template <class T>
std::string debug_number(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

Attempt accept(const records::NegotiateResponse& reply) {
  const auto log = tcp_stream_log();
  if (!reply.ports) {
    Attempt out;
    out.end = Attempt::End::missing_ports;
    return out;
  }
  if (reply.tv_info) {
    const auto& info = *reply.tv_info;
    log->info("pontiro-tcp | TV Info: sdkInt={}, version={}, network={}",
              debug_number(info.sdk_int), debug_text(info.version_release),
              debug_text(info.network));
  }
  if (reply.video) {
    const auto& video = *reply.video;
    log->info("pontiro-tcp | TV Constraints: targetFps={}, maxTier={}, maxBitrateKbps={}, "
              "disableAbr={}",
              debug_number(video.target_fps), debug_number(video.max_tier),
              debug_number(video.max_bitrate_kbps), video.disable_abr.value_or(false));
  }
  Attempt out;
  out.end = Attempt::End::accepted;
  out.result.success = true;
  out.result.video_port = reply.ports->video;
  out.result.audio_port = reply.ports->audio;
  out.result.control_port = reply.ports->control;
  out.result.session_id = reply.session_id;
  out.result.tv_constraints = records::tv_constraints_from_response(reply);
  out.result.tv_info = records::tv_info_from_response(reply);
  return out;
}

// An abandoned negotiation leaves at its next wait's end, not through the failure lines.
asio::awaitable<void> leave_if_abandoned() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<Attempt> attempt(const std::string& host,
                                 std::uint16_t port,
                                 const std::string& url,
                                 const std::string& body) {
  const auto log = tcp_stream_log();
  auto exchange = post_json(host, port, body);
  auto reply = co_await std::move(exchange);
  auto abandoned = leave_if_abandoned();
  co_await std::move(abandoned);
  if (!reply) {
    const auto& e = reply.error();
    log->warn("pontiro-tcp | Negotiate {} failed: kind={} is_timeout={} is_connect={} err={} "
              "cause={}",
              url, kind_name(e.kind), e.is_timeout, e.is_connect, e.error.text,
              records::format_error_chain(e.error));
    co_return failed(e.kind);
  }
  if (reply->status < 200 || reply->status > 299) {
    log->warn("pontiro-tcp | Negotiate {} returned HTTP {} {}", url, reply->status, reply->reason);
    co_return failed(FailureKind::other);
  }
  auto parsed = records::deserialize_negotiate_response(reply->body);
  if (!parsed) {
    log->warn("pontiro-tcp | Negotiate {} failed to parse response: {}", url, parsed.error());
    co_return failed(FailureKind::other);
  }
  if (parsed->status == "accept") {
    co_return accept(*parsed);
  }
  const std::string reason = parsed->reason.value_or("unknown");
  log->warn("pontiro-tcp | Negotiate {} rejected by TV: reason={} retryAfterMs={}", url, reason,
            debug_number(parsed->retry_after_ms));
  Attempt out = failed(FailureKind::rejected);
  out.reason = reason;
  out.retry_after_ms = parsed->retry_after_ms;
  co_return out;
}

DirectNegotiationResult failure(std::string text) {
  DirectNegotiationResult out;
  out.error_message = std::move(text);
  return out;
}

asio::awaitable<void> pause(asio::steady_timer& timer, Clock::duration wait) {
  timer.expires_after(wait);
  auto sleep = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(sleep);
  auto abandoned = leave_if_abandoned();
  co_await std::move(abandoned);
}

asio::awaitable<DirectNegotiationResult>
negotiate_serially(records::DirectNegotiationConfig config) {
  const auto log = tcp_stream_log();
  std::transform(config.audio_codec.begin(), config.audio_codec.end(), config.audio_codec.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string body = json::to_compact(records::make_negotiate_request(config));
  asio::steady_timer timer(co_await asio::this_coro::executor);

  const auto deadline = Clock::now() + kWindow;
  std::uint64_t attempts = 0;
  bool connect_failure = false;
  bool unreachable = false;
  bool no_response = false;
  std::optional<std::string> last_reject;
  while (Clock::now() < deadline) {
    std::optional<Clock::duration> wait;
    for (std::size_t i = 0; i < std::size(kNegotiationPorts); ++i) {
      const std::uint16_t port = kNegotiationPorts[i];
      ++attempts;
      const std::string url = "http://" + host_header(config.host, port) + "/cast/request";
      log->info("pontiro-tcp | Negotiating on {} (attempt {})", url, attempts);
      auto one = attempt(config.host, port, url, body);
      Attempt outcome = co_await std::move(one);
      if (outcome.end == Attempt::End::accepted) {
        co_return std::move(outcome.result);
      }
      if (outcome.end == Attempt::End::missing_ports) {
        co_return failure("Missing ports in response");
      }
      if (outcome.kind == FailureKind::rejected) {
        if (outcome.retry_after_ms && *outcome.retry_after_ms >= 1 &&
            *outcome.retry_after_ms <= kLongestRetryHintMs) {
          last_reject = outcome.reason;
          wait = std::max<Clock::duration>(std::chrono::milliseconds(*outcome.retry_after_ms),
                                           kShortestRetryWait);
          break;
        }
        co_return failure("TV rejected: " + outcome.reason);
      }
      connect_failure |= outcome.kind == FailureKind::connect;
      unreachable |= outcome.kind == FailureKind::unreachable;
      no_response |= outcome.kind == FailureKind::no_response;
      if (Clock::now() >= deadline) {
        break;
      }
    }
    if (!wait) {
      if (Clock::now() >= deadline) {
        break;
      }
      auto sleep = pause(timer, kPassPause);
      co_await std::move(sleep);
    } else {
      if (Clock::now() + *wait >= deadline) {
        break;
      }
      auto sleep = pause(timer, *wait);
      co_await std::move(sleep);
    }
  }

  log->warn("pontiro-tcp | Negotiation timed out after {} attempts: connect_failure={} "
            "unreachable={} no_response={} last_reject={}",
            attempts, connect_failure, unreachable, no_response, debug_text(last_reject));
  const std::string head = "Negotiation timed out after " + std::to_string(attempts) + " attempts";
  if (last_reject) {
    co_return failure(head + ": TV rejected (" + *last_reject + "), ports 27181, 27180");
  }
  if (no_response) {
    co_return failure(head + ": TCP connected but TV did not respond to HTTP (ports 27181, 27180)");
  }
  if (connect_failure) {
    co_return failure(head + ": failed to connect to TV (ports 27181, 27180)");
  }
  if (unreachable) {
    co_return failure(head + ": TV unreachable, no TCP response (ports 27181, 27180)");
  }
  co_return failure(head + " (ports 27181, 27180)");
}

}  // namespace

asio::awaitable<DirectNegotiationResult>
direct_tcp_negotiate(records::DirectNegotiationConfig config) {
  // A Beast stream's deadline timer and its reads must not run on two runtime workers at once;
  // on a strand they take turns. A cancellation reaches the task through co_spawn.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto serial = asio::co_spawn(strand, negotiate_serially(std::move(config)), asio::use_awaitable);
  co_return co_await std::move(serial);
}

}  // namespace velmora::direct_stream
