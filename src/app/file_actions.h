// The file and folder commands: open a folder in the file manager, reveal a file in its folder,
// open a file with its associated program. Paths go to the child as one argument of a list,
// as a file:// address, so no blank, quote, "&" or leading "-" changes what runs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::app {

// Starts argv detached and answers once it started (the shell's spawn_detached in the program).
using Launcher = std::function<std::expected<void, std::string>(const std::vector<std::string>&)>;

// The argument lists, pure. Relative paths are made absolute against the working folder.
std::vector<std::string> open_directory_argv(const std::filesystem::path& path);
std::vector<std::string> show_in_folder_argv(const std::filesystem::path& path);
std::vector<std::string> open_video_file_argv(const std::filesystem::path& path);

// Answer success once the child started, else the start failure. The path is not examined.
std::expected<void, std::string> open_directory(const Launcher& launch, const std::string& path);
std::expected<void, std::string> show_in_folder(const Launcher& launch, const std::string& path);
std::expected<void, std::string> open_video_file(const Launcher& launch, const std::string& path);

}  // namespace velmora::app
