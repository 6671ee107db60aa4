// The file commands of the web user interface: open with the default program, reveal in the
// file manager, delete one file, read a file for preview, and the clipboard's file list.
// Programs are started by argument list through the injected launcher, never a shell string.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_actions.h"
#include "base/page_path.h"

namespace velmora::local_files {

inline constexpr std::uintmax_t kPreviewLimitBytes = base::kPageReadLimitBytes;

// "\\?\UNC\server\x" -> "\\server\x"; "\\?\C:\x" -> "C:\x"; anything else unchanged.
std::string strip_verbatim_prefix(std::string_view text);

// Trimmed (Unicode white space), resolved to its final absolute form when that works, as
// UTF-8 text with invalid bytes as U+FFFD, verbatim prefix stripped.
std::string normalised_path_text(std::string_view path);

// Opens the path (file or folder) with its default program. A path that does not exist fails
// with "打开文件失败，ShellExecuteW 返回 2", a program that cannot start with "... 返回 31".
std::expected<void, std::string> open_file_externally(const app::Launcher& launch,
                                                      std::string_view path);

// Shows the file selected in its folder; "文件不存在" unless it is an existing regular file.
std::expected<void, std::string> reveal_file_in_explorer(const app::Launcher& launch,
                                                         std::string_view path);

// The file manager at the path's folder with the item selected. Never fails; logs problems.
void open_folder_and_select(const app::Launcher& launch, const std::string& path);

// Deletes one file; the path is used exactly as given (one holding NUL does not exist).
std::expected<void, std::string> delete_local_file(const std::string& path);

// The whole regular file (at most 50 MiB) for preview; the open never waits on a FIFO.
std::expected<std::string, std::string> read_local_file_bytes(std::string_view path);

// The JSON answer for bytes: an array of numbers 0 to 255.
std::string bytes_json_array(std::string_view bytes);

// The clipboard's "text/uri-list": the text, none when the clipboard holds no file list, or a
// failure when the clipboard cannot be read.
using UriListReader = std::function<std::expected<std::optional<std::string>, std::string>()>;

// Local file paths of a uri-list in its order, duplicates kept; comments, other schemes and
// empty results skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Fails with "读取剪贴板失败" when the clipboard cannot be read.
std::expected<std::vector<std::string>, std::string>
read_clipboard_file_paths(const UriListReader& read_uri_list);

}  // namespace velmora::local_files
