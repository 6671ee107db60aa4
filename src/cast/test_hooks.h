// Test-only hooks of the cast receiver, used by the harness, never the program: a recording fake
// engine that stands where the real one will, and the one-time spawns and the pre-emption hook.
#pragma once

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::cast {

// Answers "test_cast_engine" {"action", ...} ahead of the dispatcher:
// - "install": a fake engine into CastState; optional "status" (a CastReceiverStatus object),
//   "metadata" (a CastPlaybackMetadata object, given for a revision below its own), "controlError",
//   "controlThrow", "endError", "stopError" (texts its operations fail or throw with), "front"
//   (true: an unstarted stable DLNA front beside it, for the exit);
// - "calls": what the engine was asked, in order, one text each;
// - "spawn": {"callers"} threads call both once-spawns at the same moment; answers how many spawned
//   each task;
// - "preempt": the phone receiver's pre-emption hook, as a phone session start calls it.
// Every engine call is also logged ("[Cast][fake] " + the call). After the back end started,
// on the main thread.
void install_test_hooks(app::App& app);

}  // namespace velmora::cast
