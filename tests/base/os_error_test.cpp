#include <cerrno>

#include <gtest/gtest.h>

#include "base/os_error.h"

namespace velmora::base {
namespace {

TEST(OsError, TextsNameTheMessageAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(std::error_code(EISDIR, std::system_category())),
            "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::operation_not_permitted)),
            "Operation not permitted (os error 1)");
}

}  // namespace
}  // namespace velmora::base
