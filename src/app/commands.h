// The commands the shell answers itself until the full dispatcher lands: the file and folder
// actions and the frame tick. Every other name is refused.
#pragma once

#include "app/app.h"
#include "ipc/ipc.h"

namespace velmora::app {

// Transport thread. Answers `responder` exactly once.
void handle_call(App& app, ipc::Call call, ipc::Responder responder);

}  // namespace velmora::app
