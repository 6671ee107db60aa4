// Test-only hook of the receiver-library binding, used by the harness's --test-hooks, never the
// program: drives a real AmbrelinkBackend over the stand-in library and passes requests through
// to the library's own test entry.
#pragma once

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::cast::ambrelink {

// Answers "test_ambrelink" {"action", ...} ahead of the dispatcher; every action runs on the
// blocking pool, so a slow library call never holds another one up:
// - "library" {"request"}: the library's test entry answers `request` (its JSON answer as is);
// - "start" {"config", "identity", "install"}: a new backend from config {deviceName, bindIp,
//   quality, frameRate, dlna, airplay} and identity {id, secretHex}, started; with install true
//   it also becomes CastState's engine, so the cast commands reach it;
// - "startAgain": the same backend's start once more;
// - "stop" {"timeoutMs"}, "status", "metadata" {"afterRevision"}, "end", "bind" {"window",
//   "width", "height"}, "mute" {"muted"}: the backend's operations;
// - "callbackState" {"instance"}: token, state, mode, volume, muted and live operation threads;
// - "active": the instance whose playback is current, or null;
// - "copyError" / "copyMetadata" {"handle", "afterRevision"}: the binding's copies on a library
//   handle, with their failure codes;
// - "drop": lets the backend go (its live instances are released on the blocking pool).
// After the back end started, on the main thread.
void install_test_ambrelink(app::App& app);

}  // namespace velmora::cast::ambrelink
