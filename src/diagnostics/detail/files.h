// File helpers shared by the state files: existence by metadata, whole-file UTF-8 reads, JSON
// reads that turn every failure into none, and removal.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "records/json/value.h"

namespace velmora::diagnostics::detail {

// The path's metadata can be read (a folder counts, a dangling link does not).
bool exists_by_metadata(const std::filesystem::path& path);

// The whole file as UTF-8 text; invalid UTF-8 fails like a read error.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// The whole file parsed as one JSON value; none on any read or parse failure.
std::optional<json::Value> read_json_file(const std::filesystem::path& path);

// Deletes the file; a missing file fails too, as with any other failure.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace velmora::diagnostics::detail
