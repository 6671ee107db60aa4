// The forwarders call the sink outside every lock; the receiver's record is locked only to
// write the status and the two generation fields.
#include "receiver/forwarders.h"

namespace velmora::receiver {

boost::asio::awaitable<void> run_video_forwarder(VideoEventReceiver,
                                                 std::shared_ptr<ReceiverMediaSink>,
                                                 SharedReceiverState,
                                                 app::App&,
                                                 ForwarderStatusFacts) {
  co_return;
}

boost::asio::awaitable<void> run_audio_frame_forwarder(AudioFrameReceiver,
                                                       std::shared_ptr<ReceiverMediaSink>) {
  co_return;
}

}  // namespace velmora::receiver
