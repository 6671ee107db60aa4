// File and folder commands over gio and the FileManager1 D-Bus interface.
#include "app/file_actions.h"

#include "platform/shell/opener.h"

namespace velmora::app {

namespace {

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs;
}

std::vector<std::string> gio_open_argv(const std::filesystem::path& path) {
  // An address, never a bare path: a path that begins with "-" would read as an option.
  return {"gio", "open", shell::file_uri(absolute_path(path))};
}

}  // namespace

std::vector<std::string> open_directory_argv(const std::filesystem::path& path) {
  return gio_open_argv(path);
}

std::vector<std::string> show_in_folder_argv(const std::filesystem::path& path) {
  return shell::reveal_path_argv(absolute_path(path));
}

std::vector<std::string> open_video_file_argv(const std::filesystem::path& path) {
  return gio_open_argv(path);
}

std::expected<void, std::string> open_directory(const Launcher& launch, const std::string& path) {
  return launch(open_directory_argv(path));
}

std::expected<void, std::string> show_in_folder(const Launcher& launch, const std::string& path) {
  return launch(show_in_folder_argv(path));
}

std::expected<void, std::string> open_video_file(const Launcher& launch, const std::string& path) {
  return launch(open_video_file_argv(path));
}

}  // namespace velmora::app
