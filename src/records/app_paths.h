// Where the application keeps its files on Linux, decided in one place for every area.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// Who may read a file written here: what the umask allows, or this user alone (0600; logs,
// dumps and reports hold session data).
enum class FileAccess { by_umask, owner_only };

// Replaces `path` with `contents` atomically: a temporary file in the same folder
// (".<name>.tmpXXXXXX"), flushed, then renamed over the target, so readers never see a
// half-written file.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view contents,
                                                   FileAccess access = FileAccess::by_umask);

// Writes `contents` over `path` in place: created 0600, or truncated and narrowed to 0600 when
// it is an existing file of ours. "<message> (os error N)" on failure.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view contents);

// Deletes the temporaries write_file_atomic left beside `path` when a save was killed before
// its rename: regular files of this user named ".<name>.tmpXXXXXX", nothing else.
void remove_stale_atomic_temporaries(const std::filesystem::path& path);

// Creates `dir` and its missing parents with mode 0700; folders that exist are left as they are.
// Fails as create_directories does, so callers keep their failure texts.
std::error_code make_private_dir(const std::filesystem::path& dir);

// Narrows what earlier versions made with wider modes: `dir` and every folder beneath it to
// 0700, every regular file to 0600. Only entries of this user; links are not followed.
void narrow_private_tree(const std::filesystem::path& dir);

// How open_private_file treats an existing file.
enum class PrivateOpen { append, truncate, exclusive };

// Opens `path` for writing as open(2) does (a descriptor, or -1 with errno set): a new file is
// made 0600, an existing regular file of this user is narrowed to 0600. `exclusive` refuses any
// existing path, a link included.
int open_private_file(const std::filesystem::path& path, PrivateOpen how);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace velmora::paths
