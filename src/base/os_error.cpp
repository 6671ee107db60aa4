// The one place the "(os error N)" form is written.
#include "base/os_error.h"

namespace velmora::base {

std::string os_error_text(int err) {
  return os_error_text(std::error_code(err, std::generic_category()));
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace velmora::base
