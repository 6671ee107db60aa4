// A Beast client coroutine run to completion on a private io_context; the deadline covers the
// whole exchange.
#include "negotiation.h"

#include <cstdio>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <strings.h>

namespace velmora::scripted_phone {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

std::string chunk_framed(const std::string& body) {
  std::string out;
  // Two chunks, so the server has to join them.
  const std::size_t half = body.size() / 2;
  for (const auto& part : {body.substr(0, half), body.substr(half)}) {
    if (part.empty()) {
      continue;
    }
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size;
    out += part;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

asio::awaitable<std::vector<HttpReply>> exchange(HttpPeer peer,
                                                 std::vector<HttpRequestSpec> requests) {
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  stream.expires_after(peer.timeout);
  const tcp::endpoint remote(asio::ip::make_address(peer.host), peer.port);
  if (!peer.source_ip.empty()) {
    stream.socket().open(remote.protocol());
    stream.socket().bind(tcp::endpoint(asio::ip::make_address(peer.source_ip), 0));
  }
  co_await stream.async_connect(remote, asio::use_awaitable);
  beast::flat_buffer buffer;
  std::vector<HttpReply> replies;
  for (const auto& request : requests) {
    std::string head = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + peer.host +
                       ":" + std::to_string(peer.port) + "\r\n";
    std::string payload;
    if (request.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      payload = chunk_framed(request.body);
    } else {
      head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
      payload = request.body;
    }
    head += "Content-Type: application/json\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
    if (!payload.empty()) {
      co_await asio::async_write(stream, asio::buffer(payload), asio::use_awaitable);
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = response.result_int();
    for (const auto& field : response) {
      reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = response.body();
    replies.push_back(std::move(reply));
    if (!response.keep_alive()) {
      break;
    }
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return replies;
}

std::uint16_t port_member(const Json& ports, const char* key) {
  const auto found = ports.find(key);
  if (found == ports.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > 65535) {
    throw std::runtime_error(std::string("reply without a port for ") + key);
  }
  return static_cast<std::uint16_t>(found->get<std::uint64_t>());
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() && ::strncasecmp(field.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<HttpReply>, std::string>
send_http_requests(const HttpPeer& peer, const std::vector<HttpRequestSpec>& requests) {
  asio::io_context io;
  std::expected<std::vector<HttpReply>, std::string> result = std::unexpected("not run");
  asio::co_spawn(io, exchange(peer, requests),
                 [&result](std::exception_ptr failure, std::vector<HttpReply> replies) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       result = std::unexpected(std::string(error.what()));
                     }
                     return;
                   }
                   result = std::move(replies);
                 });
  io.run();
  return result;
}

std::expected<HttpReply, std::string> send_http_request(const HttpPeer& peer,
                                                        const HttpRequestSpec& request) {
  auto replies = send_http_requests(peer, {request});
  if (!replies) {
    return std::unexpected(replies.error());
  }
  if (replies->empty()) {
    return std::unexpected("no reply");
  }
  return std::move(replies->front());
}

std::string negotiation_body(const NegotiationOffer& offer) {
  Json proto = Json::object();
  proto["version"] = offer.version;
  proto["minVersion"] = offer.min_version;
  proto["features"] = offer.features;
  Json body = Json::object();
  body["proto"] = std::move(proto);
  return body.dump();
}

std::expected<NegotiatedSession, std::string> negotiate(const HttpPeer& peer,
                                                        const std::string& body) {
  auto reply = send_http_request(peer, HttpRequestSpec{"POST", "/cast/request", body, false});
  if (!reply) {
    return std::unexpected(reply.error());
  }
  if (reply->status != 200) {
    return std::unexpected("HTTP " + std::to_string(reply->status));
  }
  const Json value = Json::parse(reply->body, nullptr, false);
  if (!value.is_object()) {
    return std::unexpected("reply is not a JSON object: " + reply->body);
  }
  try {
    if (value.value("status", std::string()) != "accept") {
      return std::unexpected("reject " + value.value("rejectReason", std::string()) + ": " +
                             value.value("message", std::string()));
    }
    NegotiatedSession session;
    session.session_id = value.at("sessionId").get<std::string>();
    const auto& proto = value.at("proto");
    session.version = proto.at("version").get<std::int32_t>();
    session.features = proto.at("features").get<std::vector<std::string>>();
    const auto& ports = value.at("ports");
    session.video_port = port_member(ports, "video");
    session.audio_port = port_member(ports, "audio");
    session.control_port = port_member(ports, "control");
    session.tv_ip = value.at("tvInfo").at("ip").get<std::string>();
    session.tv_mac = value.at("tvInfo").at("mac").get<std::string>();
    session.reply = reply->body;
    return session;
  } catch (const std::exception& error) {
    return std::unexpected(std::string("malformed reply: ") + error.what() + ": " + reply->body);
  }
}

}  // namespace velmora::scripted_phone
