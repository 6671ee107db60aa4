// What a `litmus -k` run printed, read back: the summary figures and each failed test.
#pragma once

#include <set>
#include <string>

namespace velmora::webdav::testing {

struct LitmusSummary {
  int run = 0;
  int passed = 0;
  std::set<std::string> failed;  // "suite/test"
};

// litmus's "<- summary" lines and each FAIL line, from its standard output.
LitmusSummary parse_litmus(const std::string& output);

}  // namespace velmora::webdav::testing
