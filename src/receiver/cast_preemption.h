// The phone session's pre-emption of a cast: ends the AirPlay or DLNA playback in progress. The
// cast receiver installs the way to do it when it registers; until then there is none to end.
#pragma once

#include <functional>

namespace velmora::receiver {

// Main thread, before the loop runs.
void set_preempt_cast_playback(std::function<void()> preempt);

// Any thread; does nothing while nothing is installed.
void preempt_cast_playback();

}  // namespace velmora::receiver
