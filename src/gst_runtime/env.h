// The process environment as the GStreamer runtime reads and writes it. Writes happen only
// while no GStreamer thread can read the environment, and only when a value really changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::gst {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// Whether the variable is set at all (any bytes, possibly empty).
bool env_present(const char* name);

// Sets `name` when its value differs. Refused (logged, false) once GStreamer is initialised,
// because its threads may read the environment at any time. Callers hold the start-up lock or
// run before any other thread exists.
bool set_env(const char* name, std::string_view value);

// Marks GStreamer initialised in this process; from then on set_env refuses.
void note_gstreamer_initialised();
bool gstreamer_initialised();

// Test hook: allows environment writes again in a fresh test case.
void reset_env_guard_for_testing();

}  // namespace velmora::gst
