// What the record tests compare a reader's failure by: its text without the position suffix.
#pragma once

#include <string>

namespace velmora::records {

// `failure` up to its " at line L column C" suffix; a text without one is marked, so that a
// missing position fails the comparison.
inline std::string strip_position(const std::string& failure) {
  auto at = failure.rfind(" at line ");
  return at == std::string::npos ? failure + " <no position>" : failure.substr(0, at);
}

}  // namespace velmora::records
