// The harness's --adapters file: a JSON list of adapter records that stands in for the
// system's adapters, read again at every listing so that a test can change it between calls.
// Each listing also appends a line to FILE.reads: a test waits on the count of listings (a
// watch's checks) instead of on a time a busy machine stretches.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "records/records/network_adapter.h"

namespace velmora::harness {

std::expected<std::vector<records::NetworkAdapterInfo>, std::string>
read_adapter_fixture(const std::string& path);

}  // namespace velmora::harness
