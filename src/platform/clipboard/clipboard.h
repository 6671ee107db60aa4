// The system clipboard's file list ("text/uri-list"), as the file commands read it.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace velmora::clipboard {

// Main thread (the GTK loop runs while it waits for the owner). The uri-list text, none when
// the clipboard offers no file list, or a failure when there is no display to ask.
std::expected<std::optional<std::string>, std::string> read_uri_list();

}  // namespace velmora::clipboard
