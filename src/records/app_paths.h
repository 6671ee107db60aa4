// Where the application keeps its files on Linux, decided in one place for every area.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::paths {

inline constexpr std::string_view kAppIdentifier = "tv.zuno.velmora.cast.pc";
inline constexpr std::string_view kProductName = "Velmora投屏";
inline constexpr std::string_view kAppVersion = "1.5.663";
inline constexpr std::string_view kPackageName = "velmoracast-desktop";

// The local application-data folder of the identifier: $XDG_DATA_HOME/<identifier>, else
// $HOME/.local/share/<identifier>. Fails when neither variable names an absolute folder.
std::expected<std::filesystem::path, std::string> app_data_dir();

// app_data_dir() / "logs".
std::expected<std::filesystem::path, std::string> log_dir();

// The user's ".velmoracast" folder: $HOME/.velmoracast, or ./.velmoracast when HOME is unset
// or not valid UTF-8 text.
std::filesystem::path velmoracast_dir();

// $TMPDIR when set and absolute, else /tmp.
std::filesystem::path temp_dir();

// A new folder only this user can enter (mode 0700) under temp_dir(), for files the program
// must trust later. The caller removes it.
std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix);

// Replaces `path` with `contents` atomically: a temporary file in the same folder, flushed,
// then renamed over the target, so readers never see a half-written file.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view contents);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace velmora::paths
