#include <gtest/gtest.h>

#include "base/utf8.h"
#include "local_servers/signaling/room_channel.h"
#include "local_servers/signaling/signaling_http.h"

namespace velmora::signaling {
namespace {

using Kind = SignalingRoute::Kind;

TEST(SignalingRoute, PathsAndDecodedRoomIds) {
  const std::string long_id(4096, 'k');

  struct Case {
    std::string target;
    Kind kind;
    std::string room;
  } cases[] = {
      {"/health", Kind::health, ""},
      {"/health?x=1", Kind::health, ""},
      {"/ws/Room1", Kind::room, "Room1"},
      {"/ws/room1?token=a", Kind::room, "room1"},
      {"/ws/a%20b%2Fc", Kind::room, "a b/c"},
      {"/ws/%E2%82%AC", Kind::room, "\xE2\x82\xAC"},
      {"/ws/50%", Kind::room, "50%"},
      {"/ws/%zz", Kind::room, "%zz"},
      {"/ws/%FF", Kind::bad_path, ""},
      {"/ws/" + long_id, Kind::room, long_id},
      {"/ws/", Kind::not_found, ""},
      {"/ws", Kind::not_found, ""},
      {"/ws/a/b", Kind::not_found, ""},
      {"/health/", Kind::not_found, ""},
      {"/", Kind::not_found, ""},
  };

  for (const auto& c : cases) {
    auto route = route_signaling_target(c.target);
    EXPECT_EQ(route.kind, c.kind) << c.target;
    EXPECT_EQ(route.room_id, c.room) << c.target;
  }
}

bool has_header(const SignalingAnswer& answer, const std::string& name, const std::string& value) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name && v == value) {
      return true;
    }
  }
  return false;
}

TEST(SignalingAnswer, StatusesAndCrossOriginHeadersEverywhere) {
  struct Case {
    const char* method;
    const char* target;
    bool preflight;
    unsigned status;
    const char* body;
  } cases[] = {
      {"GET", "/health", false, 200, "OK"},   {"POST", "/health", false, 405, ""},
      {"GET", "/nothing", false, 404, ""},    {"GET", "/ws/room", false, 400, nullptr},
      {"OPTIONS", "/ws/room", true, 200, ""}, {"OPTIONS", "/anything", true, 200, ""},
      {"OPTIONS", "/health", false, 405, ""}, {"GET", "/ws/%FF", false, 400, nullptr},
  };

  for (const auto& c : cases) {
    auto answer = answer_signaling_request(c.method, c.target, c.preflight);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
    }
    for (const char* name : {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                             "Access-Control-Allow-Headers", "Access-Control-Expose-Headers"}) {
      EXPECT_TRUE(has_header(answer, name, "*")) << name << " on " << c.method << " " << c.target;
    }
  }
}

// Short lines stay whole (credentials masked); a long one is cut inside the limit at a character
// boundary and names its size.
TEST(SignalingLogText, MasksCredentialsAndCutsLongMessages) {
  EXPECT_EQ(message_log_text(R"({"sdp":"a=ice-pwd:secret\r\n"})"),
            R"({"sdp":"a=ice-pwd:<redacted>\r\n"})");
  const std::string whole(kLoggedMessageLimit, 'x');
  EXPECT_EQ(message_log_text(whole), whole);
  // A three-byte character across the limit is left out whole.
  const std::string euro = "\xE2\x82\xAC";
  const std::string text = std::string(kLoggedMessageLimit - 1, 'y') + euro + "tail";
  const std::string line = message_log_text(text);
  EXPECT_EQ(line, std::string(kLoggedMessageLimit - 1, 'y') + "\xE2\x80\xA6 (" +
                      std::to_string(text.size()) + " bytes)");
  EXPECT_TRUE(base::is_valid_utf8(line));
}

// The ring keeps the last 100 messages: a member exactly 100 behind still reads them all, one
// message more pushes its next one out and it is told it lagged; a fresh member starts after
// what was published before it joined.
TEST(RoomChannel, MembersLagPastTheRingAndLateJoinersStartAfterIt) {
  auto room = std::make_shared<RoomChannel>();
  int wakes = 0;
  auto wake = std::make_shared<std::function<void()>>([&wakes] { ++wakes; });
  EXPECT_FALSE(room->publish("before anyone"));
  auto reader = room->subscribe(wake);
  auto slow = room->subscribe(wake);
  RoomMessage message;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(room->publish(std::to_string(i)));
  }
  EXPECT_EQ(wakes, 200);
  auto late = room->subscribe(wake);
  EXPECT_EQ(late->take(message), RoomSubscription::Next::empty);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(reader->take(message), RoomSubscription::Next::message);
    EXPECT_EQ(*message, std::to_string(i));
  }
  EXPECT_EQ(reader->take(message), RoomSubscription::Next::empty);
  ASSERT_TRUE(room->publish("100"));
  EXPECT_EQ(slow->take(message), RoomSubscription::Next::lagged);
  EXPECT_EQ(reader->take(message), RoomSubscription::Next::message);
  EXPECT_EQ(*message, "100");
  EXPECT_EQ(late->take(message), RoomSubscription::Next::message);
  EXPECT_EQ(*message, "100");
  slow.reset();
  reader.reset();
  late.reset();
  EXPECT_EQ(room->subscribers(), 0u);
  EXPECT_EQ(room->buffered_bytes(), 0u);
  EXPECT_FALSE(room->publish("to nobody"));
}

// The byte budget holds whatever members send: a member that stops reading is pushed out of the
// ring by bytes long before 100 messages, and what every member has read is not kept at all.
TEST(RoomChannel, ByteBudgetBoundsTheRingAndReadMessagesAreDropped) {
  constexpr std::size_t kBudget = 1000;
  auto room = std::make_shared<RoomChannel>(kRoomCapacity, kBudget);
  auto wake = std::make_shared<std::function<void()>>([] {});
  auto reader = room->subscribe(wake);
  auto stalled = room->subscribe(wake);
  RoomMessage message;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(room->publish(std::string(300, static_cast<char>('a' + i % 26))));
    ASSERT_EQ(reader->take(message), RoomSubscription::Next::message);
    EXPECT_EQ(message->size(), 300u);
    EXPECT_LE(room->buffered_bytes(), kBudget) << i;
  }
  EXPECT_EQ(stalled->take(message), RoomSubscription::Next::lagged);
  stalled.reset();
  EXPECT_EQ(room->buffered_bytes(), 0u) << "the reader has read everything";

  // One member left: it reads as it goes, so nothing stays buffered between messages.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(room->publish("m" + std::to_string(i)));
    ASSERT_EQ(reader->take(message), RoomSubscription::Next::message);
    EXPECT_EQ(room->buffered_bytes(), 0u);
  }
  // A message larger than the budget still reaches the members; the next one replaces it.
  ASSERT_TRUE(room->publish(std::string(kBudget + 1, 'x')));
  ASSERT_TRUE(room->publish("small"));
  EXPECT_EQ(room->buffered_bytes(), 5u);
  EXPECT_EQ(reader->take(message), RoomSubscription::Next::lagged);
}

}  // namespace
}  // namespace velmora::signaling
