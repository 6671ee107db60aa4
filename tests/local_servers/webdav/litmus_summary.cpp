#include "litmus_summary.h"

#include <regex>
#include <sstream>

namespace velmora::webdav::testing {

LitmusSummary parse_litmus(const std::string& output) {
  LitmusSummary result;
  const std::regex running(R"(-> running `([a-z]+)')");
  const std::regex summary(R"(<- summary for `[a-z]+': of (\d+) tests run: (\d+) passed)");
  const std::regex failure(R"(\d+\. ([a-z0-9_]+)\.+ *FAIL)");
  std::string suite;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, running)) {
      suite = match[1];
    } else if (std::regex_search(line, match, summary)) {
      result.run += std::stoi(match[1]);
      result.passed += std::stoi(match[2]);
    } else if (std::regex_search(line, match, failure)) {
      result.failed.insert(suite + "/" + match[1].str());
    }
  }
  return result;
}

}  // namespace velmora::webdav::testing
