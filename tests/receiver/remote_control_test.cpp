// Remote control against a real control queue: the exact texts each command queues for the
// phone, in order, and the refusals that queue nothing.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "receiver/control/control_queue.h"
#include "receiver/remote_control.h"
#include "receiver/session.h"

namespace velmora::receiver {
namespace {

class RemoteControl : public ::testing::Test {
protected:
  void SetUp() override {
    (*state_->lock())->session = session_;
    connect();
  }

  // A fresh control connection: authenticated with accessibility on unless told otherwise.
  void connect(bool authenticated = true, bool accessibility = true) {
    auto queue = make_control_queue(io_.get_executor());
    receiver_.emplace(std::move(queue.receiver));
    auto s = session_->lock();
    begin_control_connection(**s, queue.sender);
    (*s)->control_authenticated = authenticated;
    (*s)->phone_accessibility_enabled = accessibility;
  }

  void set_remote(bool on) { (*session_->lock())->phone_remote_enabled = on; }

  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto text = receiver_->try_receive()) {
      out.push_back(*text);
    }
    return out;
  }

  boost::asio::io_context io_;
  SharedReceiverState state_ = std::make_shared<app::PoisonMutex<ReceiverState>>();
  SharedReceiverSession session_ = make_receiver_session();
  std::optional<ControlReceiver> receiver_;
};

TEST_F(RemoteControl, MessagesGoOutWithSortedMembersAndNoSpaces) {
  set_remote(true);
  ASSERT_TRUE(send_receiver_key(state_, "back", 7));
  ASSERT_TRUE(send_receiver_touch_event(state_, "down", -0.2, 1.7, 8));
  ASSERT_TRUE(send_receiver_touch_event(state_, "move", 0.25, 0.5, 9));
  ASSERT_TRUE(send_receiver_text(state_, "hi", 10, -5, false, true));
  ASSERT_TRUE(send_receiver_text(state_, "hi", 11, 0, true, false));
  ASSERT_TRUE(send_receiver_text(state_, "hi", 12, 3, false, false));
  ASSERT_TRUE(send_receiver_text(state_, "hi", 13, std::nullopt, false, false));
  ASSERT_TRUE(send_receiver_text(state_, "", 14, std::nullopt, true, false));
  EXPECT_EQ(
      sent(),
      (std::vector<std::string>{
          R"({"key":"back","seq":7,"type":"key"})",
          R"({"action":"down","seq":8,"type":"touch","x":0.0,"y":1.0})",
          R"({"action":"move","seq":9,"type":"touch","x":0.25,"y":0.5})",
          R"({"cursor":0,"replaceAll":false,"seq":10,"submit":true,"text":"hi","type":"text"})",
          R"({"cursor":0,"replaceAll":true,"seq":11,"submit":false,"text":"hi","type":"text"})",
          R"({"cursor":3,"replaceAll":false,"seq":12,"submit":false,"text":"hi","type":"text"})",
          R"({"replaceAll":false,"seq":13,"submit":false,"text":"hi","type":"text"})",
          R"({"replaceAll":true,"seq":14,"submit":false,"text":"","type":"text"})",
      }));
}

TEST_F(RemoteControl, SwitchingQueuesCancelBeforeOffOnlyWhileOn) {
  ASSERT_TRUE(set_receiver_remote_control_enabled(state_, true));
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"enabled":true,"type":"control_enable"})"}));
  EXPECT_TRUE((*session_->lock())->phone_remote_enabled);

  ASSERT_TRUE(set_receiver_remote_control_enabled(state_, false));
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"action":"cancel","seq":0,"type":"touch","x":0,"y":0})",
                        R"({"enabled":false,"type":"control_enable"})",
                    }));
  EXPECT_FALSE((*session_->lock())->phone_remote_enabled);

  ASSERT_TRUE(set_receiver_remote_control_enabled(state_, false));
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"enabled":false,"type":"control_enable"})"}));
}

TEST_F(RemoteControl, RefusalsQueueNothing) {
  struct Case {
    const char* name;
    bool remote_on;
    bool authenticated;
    bool accessibility;
    std::function<RemoteOutcome(const SharedReceiverState&)> command;
    std::string error;
  };

  const Case cases[] = {
      {"key in the wrong case", true, true, true,
       [](auto& s) { return send_receiver_key(s, "Back", 1); }, "无效的按键"},
      {"unknown key while remote control is off", false, true, true,
       [](auto& s) { return send_receiver_key(s, "BACK", 1); }, "无效的按键"},
      {"unknown touch action", true, true, true,
       [](auto& s) { return send_receiver_touch_event(s, "tap", 0.5, 0.5, 1); }, "无效的触摸动作"},
      {"touch while off", false, true, true,
       [](auto& s) { return send_receiver_touch_event(s, "down", 0.5, 0.5, 1); }, "反控尚未开启"},
      {"key while off", false, true, true, [](auto& s) { return send_receiver_key(s, "home", 1); },
       "反控尚未开启"},
      {"text while off", false, true, true,
       [](auto& s) { return send_receiver_text(s, "a", 1, std::nullopt, false, false); },
       "反控尚未开启"},
      {"switching on before authentication", false, false, true,
       [](auto& s) { return set_receiver_remote_control_enabled(s, true); },
       "手机反控通道尚未就绪，请重新开始镜像"},
      {"switching on without the accessibility service", false, true, false,
       [](auto& s) { return set_receiver_remote_control_enabled(s, true); },
       "请先在手机上开启“Velmora反控辅助服务”"},
  };
  for (const auto& c : cases) {
    connect(c.authenticated, c.accessibility);
    set_remote(c.remote_on);
    auto answer = c.command(state_);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_TRUE(sent().empty()) << c.name;
    EXPECT_EQ((*session_->lock())->phone_remote_enabled, c.remote_on) << c.name;
  }
  // An empty text without replaceAll is answered before anything is checked.
  set_remote(false);
  EXPECT_TRUE(send_receiver_text(state_, "", 1, std::nullopt, false, false));
  EXPECT_TRUE(sent().empty());
}

TEST_F(RemoteControl, AClosedConnectionPassesTheChannelTextOn) {
  set_remote(true);
  receiver_->close();
  auto answer = send_receiver_key(state_, "home", 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kControlDisconnected);
  (*session_->lock())->control_tx.reset();
  answer = set_receiver_remote_control_enabled(state_, false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "手机反控通道尚未就绪，请重新开始镜像");
}

TEST_F(RemoteControl, StatusCopiesTheSession) {
  {
    auto s = session_->lock();
    (*s)->phone_remote_enabled = true;
    (*s)->phone_ime_selected = true;
    (*s)->text_state = ReceiverTextState{"abc", 2, true};
    (*s)->text_state_revision = 4;
    (*s)->control_error = "boom";
    (*s)->control_error_operation = "touch";
    (*s)->last_touch_seq = 9;
  }
  auto status = get_receiver_remote_control_status(state_);
  ASSERT_TRUE(status);
  EXPECT_EQ(json::to_compact(*status),
            R"({"connected":true,"authenticated":true,"enabled":true,"accessibilityEnabled":true,)"
            R"("imeEnabled":false,"imeSelected":true,"textState":{"focused":true,"text":"abc",)"
            R"("cursor":2},"textStateRevision":4,"error":"boom","errorOperation":"touch",)"
            R"("lastTouchSeq":9,"lastTouchStatus":"等待鼠标操作"})");
}

}  // namespace
}  // namespace velmora::receiver
