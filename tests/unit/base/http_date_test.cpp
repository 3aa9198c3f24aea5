/*
 * Checks base::httpDate on Unix seconds: the epoch, zero-padded fields and the leap day of 2000.
 */
#include "base/http_date.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HttpDate, GreenwichTimeInTheHeadersFormat) {
  EXPECT_EQ(base::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(base::httpDate(1709283903), "Fri, 01 Mar 2024 09:05:03 GMT");
  EXPECT_EQ(base::httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
