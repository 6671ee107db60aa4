// The media library's commands (start, stop, status, scan) and its place in the program: the
// media-server service the start-up auto start and the tray toggle call.
#pragma once

#include "app/backend.h"
#include "commands/registry.h"
#include "local_servers/media_library/media_server.h"

namespace velmora::media_library {

struct MediaLibraryCommandsDeps {
  MediaLibraryServerPtr server;
};

void register_media_library_commands(commands::CommandRegistry& registry,
                                     MediaLibraryCommandsDeps deps);

// The server over the program's state, runtime, bridge, settings file and mDNS daemon.
MediaServerDeps default_media_server_deps(app::App& app);

// Registers the commands and hands the server to the shell's tasks. Main thread, at start-up.
void register_media_library(app::FeatureRegistration& site, MediaServerDeps deps);

}  // namespace velmora::media_library
