// The shell's own commands: the file and folder actions, the frame tick and the tray's texts.
#pragma once

#include "app/app.h"
#include "commands/registry.h"

namespace velmora::app {

void register_app_commands(commands::CommandRegistry& registry, App& app);

}  // namespace velmora::app
