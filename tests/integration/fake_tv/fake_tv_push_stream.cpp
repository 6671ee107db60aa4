// The player is a child program polled for its end on the television's own loop, so the test
// sees "player_exited" when the stream it played went away.
#include "fake_tv_push_stream.h"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "base/process.h"

namespace velmora::fake_tv {

using velmora::json::Value;

class PushStreamPlayer : public std::enable_shared_from_this<PushStreamPlayer> {
public:
  PushStreamPlayer(boost::asio::io_context& io, bool play, RecordEvent record)
      : timer_(io), play_(play), record_(std::move(record)) {}

  PushStreamPlayer(const PushStreamPlayer&) = delete;
  PushStreamPlayer& operator=(const PushStreamPlayer&) = delete;

  ~PushStreamPlayer() {
    if (child_) {
      child_->stop(std::chrono::seconds(2));
    }
  }

  void pushed(unsigned port, const std::string& from, const Value& data) {
    const std::string rtsp = data.value("rtsp", std::string());
    record_(Value{
        {"kind", "push_stream"}, {"port", port}, {"from", from}, {"rtsp", rtsp}, {"data", data}});
    if (!play_ || rtsp.empty() || (child_ && rtsp == playing_)) {
      return;
    }
    end_player();
    base::ProcessSpec launch;
    launch.argv = {"gst-launch-1.0", "-q",        "rtspsrc", "location=" + rtsp,
                   "protocols=tcp",  "latency=0", "!",       "fakesink"};
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    auto started = base::Process::spawn(launch);
    if (!started) {
      record_(Value{{"kind", "player_error"}, {"rtsp", rtsp}, {"message", started.error()}});
      return;
    }
    child_.emplace(std::move(*started));
    playing_ = rtsp;
    record_(Value{{"kind", "player_started"}, {"rtsp", rtsp}});
    watch();
  }

private:
  void end_player() {
    if (!child_) {
      return;
    }
    const base::ExitStatus status = child_->stop(std::chrono::seconds(2));
    exited(status);
  }

  void exited(const base::ExitStatus& status) {
    record_(Value{{"kind", "player_exited"}, {"rtsp", playing_}, {"code", status.shell_code()}});
    child_.reset();
    playing_.clear();
  }

  void watch() {
    timer_.expires_after(std::chrono::milliseconds(100));
    timer_.async_wait([self = weak_from_this()](const boost::system::error_code& error) {
      auto player = self.lock();
      if (error || !player || !player->child_) {
        return;
      }
      auto status = player->child_->try_wait();
      if (status && *status) {
        player->exited(**status);
        return;
      }
      player->watch();
    });
  }

  boost::asio::steady_timer timer_;
  bool play_ = false;
  RecordEvent record_;
  std::optional<base::Process> child_;
  std::string playing_;
};

std::shared_ptr<PushStreamPlayer>
make_push_stream_player(boost::asio::io_context& io, const Value& script, RecordEvent record) {
  const bool play = script.is_object() && script.value("play", false);
  return std::make_shared<PushStreamPlayer>(io, play, std::move(record));
}

void push_stream_datagram(const std::shared_ptr<PushStreamPlayer>& player,
                          unsigned port,
                          const std::string& from,
                          const std::string& text) {
  auto command = velmora::json::parse(text);
  if (!player || !command || !command->is_object()) {
    return;
  }
  const Value data = command->value("data", Value::object());
  if (!data.is_object() || data.value("action", std::string()) != "APP_PUSH_STREAM") {
    return;
  }
  player->pushed(port, from, data);
}

}  // namespace velmora::fake_tv
