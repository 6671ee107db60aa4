// Starting child programs by argument list and the system opener (xdg-open, gio, FileManager1),
// shared by both shells. No command interpreter ever reads an argument.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"

namespace velmora::shell {

// Starts argv detached (its own session, adopted by init); nobody waits for it. Fails when
// argv[0] cannot be found or executed: "<program>: <system message> (os error N)".
using base::spawn_detached;

// Runs argv to its end with stdout and stderr discarded; the exit status, or the start failure.
std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv);

// The argument lists the shells hand to spawn_detached (pure, for tests).
std::vector<std::string> open_url_argv(const std::string& url);
std::vector<std::string> open_path_argv(const std::filesystem::path& path);
std::vector<std::string> reveal_path_argv(const std::filesystem::path& path);

// "file:///a%20b" for "/a b".
std::string file_uri(const std::filesystem::path& path);

// Only http, https, mailto and tel addresses may go to the system opener.
bool is_openable_url(const std::string& url);

}  // namespace velmora::shell
