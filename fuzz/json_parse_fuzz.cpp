// Any input either fails with a positioned text or parses to a value whose compact and pretty
// forms parse back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = velmora::json::parse(text);
  if (!value) {
    if (value.error().find(" at line ") == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  for (const auto& written :
       {velmora::json::write_compact(*value), velmora::json::write_pretty(*value)}) {
    auto again = velmora::json::parse(written);
    // NaN cannot come out of the parser, so a value must survive its own text.
    if (!again || velmora::json::write_compact(*again) != velmora::json::write_compact(*value)) {
      std::abort();
    }
  }
  return 0;
}
