// Test-only hook of the cast surface, used by the harness, never the program.
#pragma once

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::cast {

// Answers "test_cast_surface" {"action", ...} ahead of the dispatcher:
// - "window": the cast surface's X window id, 0 while there is none;
// - "present": {"width", "height", "rgb"} hands a one-colour picture (0xRRGGBB) to the URL
//   presenter for the surface at width x height, as the URL player does with each sample; answers
//   whether it was drawn.
// After the back end started.
void install_surface_test_hooks(app::App& app);

}  // namespace velmora::cast
