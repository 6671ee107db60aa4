// The stand-ins for features that are not built yet: each says so and lets the caller go on.
#include "app/services.h"

#include "logging/logging.h"

namespace velmora::app {

namespace {

std::string not_available(const char* what) {
  std::string text = std::string(what) + " is not available yet";
  logging::get("velmoracast_desktop")->info("{}", text);
  return text;
}

class PhoneReceiverStandIn final : public PhoneReceiverService {
public:
  boost::asio::awaitable<Outcome> start_receiver(App&, SharedReceiverState) override {
    // Nothing runs, so a second start at start-up changes nothing either.
    co_return std::unexpected(std::string("phone receiver is not available yet"));
  }

  boost::asio::awaitable<void> restart_receiver(App&, SharedReceiverState) override { co_return; }

  // Without the receiver there is neither a surface nor a pipeline.
  void hide_receiver_video_surface(SharedReceiverState) override {}

  void mute_receiver_audio(SharedReceiverState) override {}

  void schedule_receiver_stop(SharedReceiverState) override {}
};

class CastReceiverStandIn final : public CastReceiverService {
public:
  void spawn_cast_event_loop(App&) override { not_available("cast receiver event loop"); }

  boost::asio::awaitable<Outcome> start_cast_receiver(App&) override {
    co_return std::unexpected(std::string("cast receiver is not available yet"));
  }

  void hide_cast_surface(App&) override {}
};

class MediaServerStandIn final : public MediaServerService {
public:
  boost::asio::awaitable<TextOutcome> start_media_server(App&,
                                                         std::string,
                                                         std::uint16_t,
                                                         std::optional<std::string>,
                                                         std::optional<std::string>) override {
    co_return std::unexpected(std::string("media server is not available yet"));
  }

  boost::asio::awaitable<TextOutcome> stop_media_server(App&) override {
    co_return std::unexpected(std::string("media server is not available yet"));
  }
};

class ReceiverWindowStandIn final : public ReceiverWindowService {
public:
  Outcome show_phone_receiver_window(App&, bool) override {
    return std::unexpected(not_available("phone receiver window"));
  }
};

}  // namespace

Services::Services()
    : phone_receiver(std::make_shared<PhoneReceiverStandIn>()),
      cast_receiver(std::make_shared<CastReceiverStandIn>()),
      media_server(std::make_shared<MediaServerStandIn>()),
      receiver_window(std::make_shared<ReceiverWindowStandIn>()) {
}

}  // namespace velmora::app
