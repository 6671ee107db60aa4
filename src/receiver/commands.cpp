// Each wrapper runs the lifecycle operation on the shared runtime and answers when it ends.
#include "receiver/commands.h"

namespace velmora::receiver {

namespace {

boost::asio::awaitable<commands::Outcome> stop_command(ReceiverContextPtr context) {
  auto stop = stop_receiver(std::move(context));
  co_await std::move(stop);
  co_return commands::Outcome{};
}

boost::asio::awaitable<commands::Answer> status_command(SharedReceiverState state) {
  records::ReceiverStatus status;
  {
    auto guard = state->lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    status = (*guard)->status;
  }
  co_return receiver_status_value(status);
}

}  // namespace

void register_receiver_commands(commands::CommandRegistry& registry, ReceiverContextPtr context) {
  registry.async("start_receiver", [context] { return start_receiver(context); });
  registry.async("stop_receiver", [context] { return stop_command(context); });
  registry.async("get_receiver_status", [state = context->state] { return status_command(state); });
}

}  // namespace velmora::receiver
