// The process environment as the GStreamer runtime reads and writes it. Writes happen only
// while the process has one thread (the environment is closed to writes before the second
// starts), and only when a value really changes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::gst {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// Whether the variable is set at all (any bytes, possibly empty).
bool env_present(const char* name);

// Sets `name` when its value differs; an equal value is no write and always succeeds. A change
// is refused (logged, false) once GStreamer is initialised or the environment is closed,
// because other threads may read the environment at any time.
bool set_env(const char* name, std::string_view value);

// Marks GStreamer initialised in this process; from then on set_env refuses.
void note_gstreamer_initialised();
bool gstreamer_initialised();

// Closes the environment to writes. The application calls it on its main thread before it
// starts its first other thread, after the variables GStreamer needs are in place.
void close_environment_writes();
bool environment_writes_closed();

// Changes set_env refused since the close: a change asked for too late (tests keep it at 0).
std::size_t refused_environment_writes();

// Test hook: allows environment writes again in a fresh test case.
void reset_env_guard_for_testing();

}  // namespace velmora::gst
