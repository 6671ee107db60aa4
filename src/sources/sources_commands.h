// The capture-source commands built so far: the native capture entries, which only a macOS
// build implements; here each answers its fixed refusal.
#pragma once

#include "commands/registry.h"

namespace velmora::sources {

void register_sources_commands(commands::CommandRegistry& registry);

}  // namespace velmora::sources
