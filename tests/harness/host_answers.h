// The harness's --host-answers file: {"os_info": text|null, "gpu_info": text|null}. A key that
// is there replaces the host's answer (null: no answer); an absent key asks the real host.
#pragma once

#include <expected>
#include <string>

namespace velmora::harness {

// Reads the file once and installs the answering host as the process's host query.
std::expected<void, std::string> install_host_answers(const std::string& path);

}  // namespace velmora::harness
