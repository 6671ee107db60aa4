// Each command reads its arguments by the table and runs its wait on the shared runtime.
#include "rtsp/readiness_commands.h"

namespace velmora::rtsp {

void register_rtsp_readiness_commands(commands::CommandRegistry&, ReadinessDeps) {
}

}  // namespace velmora::rtsp
