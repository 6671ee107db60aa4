// The signaling server on 127.0.0.1 against a real HTTP client: the negotiation table with its
// exact replies, log lines and session records; routes and the body limit; session ids, the
// negotiated phone's address and the announcements; the server's start line and its cancel.
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/captured_log.h"
#include "receiver/signaling.h"
#include "receiver/state.h"
#include "scripted_phone/negotiation.h"
#include "support/await_state.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;
using scripted_phone::HttpPeer;
using scripted_phone::HttpReply;
using scripted_phone::HttpRequestSpec;

constexpr std::string_view kSixFeatures =
    R"(["video_h264","audio_aac","touch","key_nav","key_enter","text_set"])";
constexpr std::string_view kNineSorted = "audio_aac,display_info,key_enter,key_nav,"
                                         "text_ime_fallback,text_set,text_state,touch,video_h264";
constexpr std::string_view kSixSorted = "audio_aac,key_enter,key_nav,text_set,touch,video_h264";

std::string accepted_reply(const std::string& session_id) {
  return R"({"ports":{"audio":27184,"control":27185,"video":27183},"proto":{"features":)" +
         std::string(kSixFeatures) +
         R"(,"minVersion":1,"version":1},"protocolVersion":1,"sessionId":")" + session_id +
         R"(","status":"accept","tvInfo":{"ip":"192.168.31.20","mac":"3C:91:80:0A:1B:2C",)"
         R"("network":"wifi","sdkInt":30,"versionRelease":"11"},"video":{"bitrateMode":"cbr",)"
         R"("maxBitrateKbps":12000,"maxTier":3,"targetFps":60}})";
}

const std::string kPhoneTooOld =
    R"({"message":"手机端版本过低，请升级手机端后再投屏","protocolVersion":1,)"
    R"("rejectReason":"phone_too_old","status":"reject"})";
const std::string kPcTooOld =
    R"({"message":"电脑端版本过低，请升级电脑端后再投屏","protocolVersion":1,)"
    R"("rejectReason":"pc_too_old","status":"reject"})";

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted ? "cancelled" : error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The server on its own runtime, the state it was given and the queue's first receiver.
class Server {
public:
  explicit Server(std::function<std::uint64_t()> clock = {}) {
    auto listener = webdav::TcpListener::bind("127.0.0.1", 0);
    EXPECT_TRUE(listener) << listener.error();
    port_ = *listener->local_port();
    auto [sender, receiver] = make_announcement_queue();
    announcements = std::move(receiver);
    session = make_receiver_session();
    auto state = std::make_shared<SignalingState>();
    state->ip = "192.168.31.20";
    state->mac = "3C:91:80:0A:1B:2C";
    state->session_announcements = sender;
    state->session = session;
    state->video_port = 27183;
    state->audio_port = 27184;
    state->control_port = 27185;
    state->now_micros = std::move(clock);
    sender_ = sender;
    asio::co_spawn(
        strand_, run_signaling_server(std::move(*listener), state),
        asio::bind_cancellation_slot(
            cancel_.slot(),
            [this](std::exception_ptr failure, std::expected<void, std::string> served) {
              ended_result_ = failure ? describe(failure) : served ? "ok" : served.error();
              ended_.store(true);
            }));
    for (int i = 0; i < 2; ++i) {
      workers_.emplace_back([this] { io_.run(); });
    }
    // An answer means the task runs and has written its start line; a GET changes nothing.
    auto ready = scripted_phone::send_http_request(peer(), {"GET", "/", "", false});
    EXPECT_TRUE(ready && ready->status == 405);
  }

  ~Server() {
    cancel();
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) {
      worker.join();
    }
  }

  // Cancels the server task as a task handle would, on the task's own strand (a signal is not
  // for two threads at once), and waits until it ended.
  void cancel() {
    asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    while (!ended_.load()) {
      std::this_thread::yield();
    }
  }

  HttpPeer peer(std::string source_ip = {}) const {
    HttpPeer peer;
    peer.port = port_;
    peer.source_ip = std::move(source_ip);
    return peer;
  }

  HttpReply post(const std::string& body,
                 const std::string& target = "/cast/request",
                 const std::string& source_ip = {}) const {
    auto reply = scripted_phone::send_http_request(peer(source_ip), {"POST", target, body, false});
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : HttpReply{};
  }

  ReceiverSession session_copy() const { return **session->lock(); }

  std::uint16_t port() const { return port_; }

  std::string ended_result() const { return ended_result_; }

  SharedReceiverSession session;
  AnnouncementReceiver announcements;

private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::strand<asio::io_context::executor_type> strand_{io_.get_executor()};
  asio::cancellation_signal cancel_;
  std::vector<std::thread> workers_;
  AnnouncementSender sender_;
  std::uint16_t port_ = 0;
  std::atomic<bool> ended_{false};
  std::string ended_result_;
};

std::string session_id_of(const HttpReply& reply) {
  auto parsed = json::parse(reply.body);
  if (!parsed || !parsed->is_object() || !parsed->contains("sessionId")) {
    return {};
  }
  return (*parsed)["sessionId"].get<std::string>();
}

std::uint64_t micros_of(const std::string& session_id) {
  EXPECT_TRUE(session_id.starts_with("tavocast_dt_")) << session_id;
  return std::stoull(session_id.substr(12));
}

struct NegotiationCase {
  const char* name;
  std::string body;
  bool accepted;
  std::string reply;  // for rejections; acceptances use accepted_reply
  std::string log;    // the one negotiation line, "<level>|<text>"
  std::set<std::string> phone_features{};
  std::set<std::string> negotiated{};
};

std::set<std::string> split(std::string_view names) {
  std::set<std::string> out;
  while (!names.empty()) {
    const auto comma = names.find(',');
    out.emplace(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  return out;
}

std::string accept_log(std::string_view version,
                       std::string_view min_version,
                       std::string_view phone = kNineSorted,
                       std::string_view common = kSixSorted) {
  return "info|Pontiro 协议协商：手机声明 version=" + std::string(version) +
         " minVersion=" + std::string(min_version) + "，有效版本=1；手机能力=[" +
         std::string(phone) + "]，交集=[" + std::string(common) + "]";
}

std::vector<NegotiationCase> negotiation_cases() {
  const auto nine = split(kNineSorted);
  const auto six = split(kSixSorted);
  const std::string too_old_0 = "warning|Pontiro 协商被拒：手机协议版本 0 低于本端最低支持的 1";
  return {
      {"empty body", "", true, "", accept_log("1", "1"), nine, six},
      {"top-level protocolVersion", R"({"protocolVersion":2})", true, "", accept_log("2", "1"),
       nine, six},
      {"proto minVersion, version from the top level",
       R"({"proto":{"minVersion":2},"protocolVersion":3})", false, kPcTooOld,
       "warning|Pontiro 协商被拒：手机要求最低协议版本 2，本端只有 1"},
      {"version test first", R"({"proto":{"version":0,"minVersion":5}})", false, kPhoneTooOld,
       too_old_0},
      {"proto version wins over protocolVersion", R"({"proto":{"version":0},"protocolVersion":1})",
       false, kPhoneTooOld, too_old_0},
      {"proto without version reads protocolVersion", R"({"proto":{},"protocolVersion":0})", false,
       kPhoneTooOld, too_old_0},
      {"proto not an object", R"({"proto":5,"protocolVersion":0})", false, kPhoneTooOld, too_old_0},
      {"top-level version is not read", R"({"version":0,"minVersion":9})", true, "",
       accept_log("1", "1"), nine, six},
      {"fraction is not whole", R"({"proto":{"version":1.0,"minVersion":2.0}})", true, "",
       accept_log("1", "1"), nine, six},
      {"exponent is not whole", R"({"proto":{"version":0e0}})", true, "", accept_log("1", "1"),
       nine, six},
      {"string version", R"({"proto":{"version":"2","minVersion":"5"}})", true, "",
       accept_log("1", "1"), nine, six},
      {"boolean version", R"({"proto":{"version":false}})", true, "", accept_log("1", "1"), nine,
       six},
      {"large version clamps", R"({"proto":{"version":99999999999}})", true, "",
       accept_log("2147483647", "1"), nine, six},
      {"large negative version clamps", R"({"proto":{"version":-99999999999}})", false,
       kPhoneTooOld, "warning|Pontiro 协商被拒：手机协议版本 -2147483648 低于本端最低支持的 1"},
      {"unsigned beyond signed 64 bits", R"({"proto":{"version":9223372036854775808}})", true, "",
       accept_log("1", "1"), nine, six},
      {"largest signed 64-bit", R"({"proto":{"version":9223372036854775807}})", true, "",
       accept_log("2147483647", "1"), nine, six},
      {"negative minVersion", R"({"proto":{"minVersion":-7}})", true, "", accept_log("1", "-7"),
       nine, six},
      {"large minVersion clamps", R"({"proto":{"minVersion":99999999999}})", false, kPcTooOld,
       "warning|Pontiro 协商被拒：手机要求最低协议版本 2147483647，本端只有 1"},
      {"features filtered",
       R"({"proto":{"features":["touch","video_h264","unknown",5]}})",
       true,
       "",
       accept_log("1", "1", "touch,unknown,video_h264", "touch,video_h264"),
       {"touch", "unknown", "video_h264"},
       {"touch", "video_h264"}},
      {"features without a receiver one",
       R"({"proto":{"version":2,"features":["text_state","display_info"]}})",
       true,
       "",
       accept_log("2", "1", "display_info,text_state", ""),
       {"display_info", "text_state"},
       {}},
      {"top-level features ignored", R"({"features":["touch"]})", true, "", accept_log("1", "1"),
       nine, six},
      {"empty features list", R"({"proto":{"features":[]}})", true, "", accept_log("1", "1"), nine,
       six},
      {"features without strings", R"({"proto":{"features":[5,null]}})", true, "",
       accept_log("1", "1"), nine, six},
      {"features not an array", R"({"proto":{"features":"touch"}})", true, "", accept_log("1", "1"),
       nine, six},
      {"trailing text makes it not JSON", R"({"proto":{"version":0}} x)", true, "",
       accept_log("1", "1"), nine, six},
      {"two values are not JSON", R"({"proto":{"version":0}}{})", true, "", accept_log("1", "1"),
       nine, six},
      {"trailing white space is JSON", "{\"proto\":{\"version\":0}} \r\n\t", false, kPhoneTooOld,
       too_old_0},
      {"not JSON", "hello phone", true, "", accept_log("1", "1"), nine, six},
      {"JSON of another shape", "[0,0]", true, "", accept_log("1", "1"), nine, six},
  };
}

// The negotiation lines only, not the start line.
std::vector<std::string> negotiation_lines(const velmora::testing::CapturedLog& captured) {
  std::vector<std::string> lines;
  for (auto& record : captured.records()) {
    if (record.find("Pontiro 协") != std::string::npos) {
      lines.push_back(std::move(record));
    }
  }
  return lines;
}

TEST(SignalingNegotiation, BodiesGiveExactRepliesLogLinesAndSessionRecords) {
  velmora::testing::CapturedLog captured;
  Server server;
  for (const auto& c : negotiation_cases()) {
    SCOPED_TRACE(c.name);
    {
      auto locked = server.session->lock();
      (*locked)->control_authenticated = true;
      (*locked)->phone_remote_enabled = true;
      (*locked)->protocol_version = 7;
    }
    session_closed_by_pc.store(true);
    const auto before = server.session_copy();
    const std::size_t logged = negotiation_lines(captured).size();

    const HttpReply reply = server.post(c.body, "/");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    const auto lines = negotiation_lines(captured);
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back(), c.log);

    const auto after = server.session_copy();
    if (!c.accepted) {
      EXPECT_EQ(reply.body, c.reply);
      EXPECT_EQ(after.session_id, before.session_id);
      EXPECT_TRUE(after.control_authenticated);
      EXPECT_EQ(after.protocol_version, 7);
      EXPECT_TRUE(session_closed_by_pc.load());
      EXPECT_FALSE(server.announcements.try_receive());
      continue;
    }
    const std::string id = session_id_of(reply);
    EXPECT_EQ(reply.body, accepted_reply(id));
    EXPECT_EQ(after.session_id, id);
    EXPECT_EQ(after.session_peer_ip, "127.0.0.1");
    EXPECT_EQ(after.phone_features, c.phone_features);
    EXPECT_EQ(after.negotiated_features, c.negotiated);
    EXPECT_EQ(after.protocol_version, 1);
    EXPECT_FALSE(after.control_authenticated);
    EXPECT_FALSE(after.phone_remote_enabled);
    EXPECT_FALSE(session_closed_by_pc.load());
    const auto announced = server.announcements.try_receive();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->session_id, id);
    EXPECT_EQ(announced->skipped, 0u);
  }
}

TEST(SignalingNegotiation, RejectionMessagesAreFiftyFourBytes) {
  for (const std::string& reply : {kPhoneTooOld, kPcTooOld}) {
    auto parsed = json::parse(reply);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["message"].get<std::string>().size(), 54u);
  }
}

struct RouteCase {
  std::string method;
  std::string target;
  unsigned status;
};

TEST(SignalingRoutes, OnlyPostOnTheThreePathsNegotiates) {
  Server server;
  const std::vector<RouteCase> cases = {
      {"POST", "/cast/request", 200},
      {"POST", "/negotiation", 200},
      {"POST", "/", 200},
      {"POST", "/negotiation?from=phone", 200},
      {"GET", "/negotiation", 405},
      {"GET", "/", 405},
      {"PUT", "/cast/request", 405},
      {"DELETE", "/negotiation", 405},
      {"OPTIONS", "/", 405},
      {"POST", "/cast", 404},
      {"POST", "/negotiation/", 404},
      {"POST", "/cast/request/x", 404},
      {"GET", "/health", 404},
      {"POST", "/Negotiation", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto before = server.session_copy().session_id;
    auto reply = scripted_phone::send_http_request(server.peer(), {c.method, c.target, "", false});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(reply->header("Allow"), "POST");
    } else {
      EXPECT_FALSE(reply->header("Allow"));
    }
    const auto after = server.session_copy().session_id;
    EXPECT_EQ(c.status == 200, before != after);
    EXPECT_EQ(c.status == 200, server.announcements.try_receive().has_value());
  }
}

struct BodySizeCase {
  const char* name;
  std::size_t size;
  bool chunked;
  unsigned status;
};

TEST(SignalingRoutes, BodiesAbove64KiBGet413AndNoNegotiation) {
  Server server;
  const std::vector<BodySizeCase> cases = {
      {"exactly the limit", kNegotiationBodyLimit, false, 200},
      {"one byte over", kNegotiationBodyLimit + 1, false, 413},
      {"chunked at the limit", kNegotiationBodyLimit, true, 200},
      {"chunked one byte over", kNegotiationBodyLimit + 1, true, 413},
      {"a megabyte", 1024 * 1024, false, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rejected version padded with white space: a 200 here is the real negotiation.
    std::string body = R"({"proto":{"version":0}})";
    body.append(c.size - body.size(), ' ');
    auto reply = scripted_phone::send_http_request(server.peer(), {"POST", "/", body, c.chunked});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply->body, kPhoneTooOld);
    }
  }
}

// Sends `text` on a fresh connection, in one piece or one byte per segment, ends the sending
// side and reads until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& text, bool byte_by_byte = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::size_t piece = byte_by_byte ? 1 : text.size();
  for (std::size_t at = 0; at < text.size(); at += piece) {
    EXPECT_EQ(::send(fd, text.data() + at, piece, MSG_NOSIGNAL), static_cast<ssize_t>(piece));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST(SignalingRoutes, ABodyCutShortIsAClientErrorAndNoNegotiation) {
  Server server;
  const std::string answer = raw_exchange(
      server.port(),
      "POST /cast/request HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n{\"proto\":");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  EXPECT_FALSE(server.session_copy().session_id);
  EXPECT_FALSE(server.announcements.try_receive());
}

TEST(SignalingSession, KeepAliveRequestsEachStartANewSession) {
  Server server;
  auto replies =
      scripted_phone::send_http_requests(server.peer(), {{"POST", "/cast/request", "{}", false},
                                                         {"POST", "/negotiation", "{}", true},
                                                         {"GET", "/", "", false},
                                                         {"POST", "/", "", false}});
  ASSERT_TRUE(replies) << replies.error();
  ASSERT_EQ(replies->size(), 4u);
  const std::string first = session_id_of((*replies)[0]);
  const std::string second = session_id_of((*replies)[1]);
  const std::string third = session_id_of((*replies)[3]);
  EXPECT_EQ((*replies)[2].status, 405u);
  EXPECT_LT(micros_of(first), micros_of(second));
  EXPECT_LT(micros_of(second), micros_of(third));
  EXPECT_EQ(server.session_copy().session_id, third);
  for (const auto& id : {first, second, third}) {
    auto announced = server.announcements.try_receive();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->session_id, id);
  }
  EXPECT_FALSE(server.announcements.try_receive());
}

TEST(SignalingSession, IdsStrictlyIncreaseWhateverTheClockSays) {
  // Far ahead of the real clock, so earlier tests' identifiers are below it.
  const std::uint64_t ahead = micros_of(make_session_id(0)) + 10'000'000'000ULL;
  std::atomic<std::uint64_t> clock{ahead};
  Server server([&clock] { return clock.load(); });

  const auto id_of_post = [&server] {
    return micros_of(session_id_of(server.post("{}")));
  };
  EXPECT_EQ(id_of_post(), ahead);      // the clock itself while it moves on
  EXPECT_EQ(id_of_post(), ahead + 1);  // frozen: one more than the last
  clock.store(ahead - 5'000'000);      // stepped back
  EXPECT_EQ(id_of_post(), ahead + 2);
  clock.store(ahead + 1'000'000);
  EXPECT_EQ(id_of_post(), ahead + 1'000'000);
}

TEST(SignalingSession, ConcurrentNegotiationsGetDistinctIdsAndTheRecordKeepsOne) {
  Server server;
  std::vector<std::vector<std::string>> ids(4);
  std::vector<std::thread> phones;
  for (std::size_t t = 0; t < ids.size(); ++t) {
    phones.emplace_back([&server, &ids, t] {
      std::vector<HttpRequestSpec> requests(10, HttpRequestSpec{"POST", "/", "{}", false});
      auto replies = scripted_phone::send_http_requests(server.peer(), requests);
      ASSERT_TRUE(replies) << replies.error();
      for (const auto& reply : *replies) {
        ids[t].push_back(session_id_of(reply));
      }
    });
  }
  for (auto& phone : phones) {
    phone.join();
  }
  std::set<std::string> all;
  for (const auto& list : ids) {
    ASSERT_EQ(list.size(), 10u);
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_LT(micros_of(list[i - 1]), micros_of(list[i]));
    }
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 40u);
  const auto recorded = server.session_copy().session_id;
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(all.contains(*recorded));
  // 40 waiting in a queue of 16: the reader skips to the newest.
  const auto announced = server.announcements.try_receive();
  ASSERT_TRUE(announced);
  EXPECT_TRUE(all.contains(announced->session_id));
  EXPECT_EQ(announced->skipped, 39u);
  EXPECT_FALSE(server.announcements.try_receive());
}

TEST(SignalingSession, RecordsTheNegotiatingPhonesAddress) {
  Server server;
  EXPECT_FALSE(server.session_copy().session_peer_ip);
  const std::string first = session_id_of(server.post("{}", "/", "127.0.0.2"));
  EXPECT_EQ(server.session_copy().session_peer_ip, "127.0.0.2");
  EXPECT_EQ(server.session_copy().session_id, first);

  // A rejected phone elsewhere changes neither the id nor the address.
  EXPECT_EQ(server.post(R"({"proto":{"version":0}})", "/", "127.0.0.3").body, kPhoneTooOld);
  EXPECT_EQ(server.session_copy().session_peer_ip, "127.0.0.2");
  EXPECT_EQ(server.session_copy().session_id, first);

  const std::string second = session_id_of(server.post("{}", "/negotiation", "127.0.0.3"));
  EXPECT_EQ(server.session_copy().session_peer_ip, "127.0.0.3");
  EXPECT_EQ(server.session_copy().session_id, second);
}

TEST(SignalingServer, LogsItsAddressAndStopsAcceptingWhenCancelled) {
  velmora::testing::CapturedLog captured;
  auto server = std::make_unique<Server>();
  const HttpPeer peer = server->peer();
  EXPECT_EQ(server->post("{}").status, 200u);
  EXPECT_EQ(captured.count_containing("info|Starting Signaling Server on 127.0.0.1:" +
                                      std::to_string(server->port())),
            1u);
  server->cancel();
  EXPECT_EQ(server->ended_result(), "cancelled");
  // The listening socket is closed, not merely left unaccepted. The server's own task closes it
  // just after this one ends: a connection in that moment is reset, never answered.
  std::string last_error;
  const bool refused = velmora::testing::await_state(
      [&] {
        auto after = scripted_phone::send_http_request(peer, {"POST", "/", "{}", false});
        EXPECT_FALSE(after) << "still answering after the cancel";
        last_error = after ? std::string() : after.error();
        return last_error.find("refused") != std::string::npos;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
  EXPECT_TRUE(refused) << last_error;
}

TEST(SignalingServer, AListenerWithoutAnAddressIsLoggedAndServingFailsWithItsText) {
  velmora::testing::CapturedLog captured;
  auto bound = webdav::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(bound) << bound.error();
  const webdav::TcpListener keeper = std::move(*bound);  // leaves `bound` without a socket
  auto state = std::make_shared<SignalingState>();
  state->session = make_receiver_session();
  asio::io_context io;
  std::optional<std::expected<void, std::string>> served;
  asio::co_spawn(io, run_signaling_server(std::move(*bound), state),
                 [&served](std::exception_ptr failure, std::expected<void, std::string> result) {
                   EXPECT_FALSE(failure);
                   served = std::move(result);
                 });
  io.run();
  ASSERT_TRUE(served);
  ASSERT_FALSE(*served);
  EXPECT_FALSE(served->error().empty());
  EXPECT_EQ(captured.count_containing(
                "warning|Signaling Server starting, but local_addr failed: Bad file descriptor"),
            1u);
}

TEST(SignalingServer, ARequestWrittenByteByByteIsAnswered) {
  Server server;
  const std::string body = R"({"proto":{"version":1,"features":["touch"]}})";
  const std::string request = "POST /negotiation HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string answer = raw_exchange(server.port(), request, true);
  const auto session = server.session_copy();
  ASSERT_TRUE(session.session_id);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + accepted_reply(*session.session_id))) << answer;
  EXPECT_EQ(session.phone_features, std::set<std::string>{"touch"});
}

}  // namespace
}  // namespace velmora::receiver
