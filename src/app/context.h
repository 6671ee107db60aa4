// The application context (configuration and embedded web assets) handed to the shell, built
// on its own thread with an 8 MiB stack while the main thread waits.
#pragma once

#include <cstddef>
#include <expected>

#include "platform/shell/app_config.h"

namespace velmora::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

enum class ContextFailure { thread, build };

// The configuration with the assets in place.
std::expected<shell::AppConfig, std::string> build_context();

// build_context() on a thread named "velmora-context" with an 8 MiB stack.
std::expected<shell::AppConfig, ContextFailure> build_context_on_big_stack();

}  // namespace velmora::app
