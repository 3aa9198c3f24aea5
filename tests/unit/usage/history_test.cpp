/*
 * Checks that History gathers samples into slices of 30 seconds, adding up the bytes and keeping
 * the highest live count of each, and that it drops slices older than an hour.
 */
#include <gtest/gtest.h>

#include "usage/history.hpp"

namespace usage {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

TEST(History, SamplesFallIntoSlicesOfTheLastHour) {
  History h;
  const Time start{std::chrono::hours(480000)};  // on a slice boundary
  h.record(start, {10, 1}, 3);
  // Still in the first slice, which then holds 10 + 5 = 15 bytes up; one second later the next
  // slice begins.
  h.record(start + 29s, {5, 0}, 7);
  h.record(start + 30s, {1, 1}, 2);
  auto points = h.points();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].start, start);
  EXPECT_EQ(points[0].bytes.up, 15u);
  EXPECT_EQ(points[0].bytes.down, 1u);
  EXPECT_EQ(points[0].live, 7) << "the most alive at one sample";
  EXPECT_EQ(points[1].start, start + 30s);
  EXPECT_EQ(points[1].live, 2);

  // Two hours on, only the last hour is kept.
  for (auto t = start + 60s; t < start + 2h; t += History::kSlice) h.record(t, {1, 0}, 1);
  points = h.points();
  ASSERT_EQ(points.size(), History::kSlices);
  EXPECT_EQ(points.back().start, start + 2h - History::kSlice);
  EXPECT_EQ(points.front().start, start + 1h);
}

}  // namespace
}  // namespace usage
