// The process's limit on open descriptors: the soft limit raised to the hard one at start, so
// that the servers' own connection caps, not the default 1,024, decide who is turned away.
#pragma once

namespace velmora::app {

// Raises the soft RLIMIT_NOFILE to the hard limit and logs the outcome in one line. Main
// thread, once, after logging is configured and before the servers start.
void raise_descriptor_limit();

}  // namespace velmora::app
