// Placeholder back end until the application's start-up sequence is wired in.
#include "app/backend.h"

#include "ipc/ipc.h"

namespace velmora::app {

BackendPtr start_backend(shell::Shell& /*shell*/, const BackendOptions& /*options*/) {
  ipc::set_call_handler([](ipc::Call call, ipc::Responder responder) {
    std::move(responder).fail("Command " + call.cmd + " not found");
  });
  return std::make_unique<Backend>();
}

}  // namespace velmora::app
