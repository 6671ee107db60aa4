// Reading of the --adapters file.
#include "tests/harness/adapter_fixture.h"

#include <fstream>
#include <sstream>

#include "records/json/record.h"

namespace velmora::harness {

std::expected<std::vector<records::NetworkAdapterInfo>, std::string>
read_adapter_fixture(const std::string& path) {
  std::ofstream(path + ".reads", std::ios::app) << "read\n";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("adapter fixture " + path + " cannot be read");
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto adapters = json::from_text<std::vector<records::NetworkAdapterInfo>>(text.str());
  if (!adapters) {
    return std::unexpected("adapter fixture " + path + ": " + adapters.error());
  }
  return std::move(*adapters);
}

}  // namespace velmora::harness
