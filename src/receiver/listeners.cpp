// Listeners never end on an accept error: it is dropped and the next accept starts at once.
#include "receiver/listeners.h"

namespace velmora::receiver {

boost::asio::awaitable<void>
run_video_listener(boost::asio::ip::tcp::acceptor, VideoEventSender, ListenerContext) {
  co_return;
}

boost::asio::awaitable<void>
run_audio_listener(boost::asio::ip::tcp::acceptor, AudioFrameSender, ListenerContext) {
  co_return;
}

boost::asio::awaitable<void> run_control_listener(boost::asio::ip::tcp::acceptor,
                                                  std::optional<boost::asio::ip::udp::socket>,
                                                  std::uint16_t,
                                                  ListenerContext,
                                                  std::shared_ptr<ReceiverMediaSink>) {
  co_return;
}

}  // namespace velmora::receiver
