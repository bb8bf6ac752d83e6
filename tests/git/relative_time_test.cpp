/*
 * Checks that relative_time turns the gap between a present and a past Unix time, in seconds, into
 * an English phrase: one table walks each unit boundary, and one test holds the results at the
 * int64 extremes.
 */
#include "git/relative_time.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace git_client {
namespace {

TEST(RelativeTime, Boundaries)
{
    // A fixed present keeps every case off the real clock; each past moment is built as now minus
    // the case's age.
    constexpr int64_t now = 1'700'000'000;
    constexpr int64_t hour = 3600, day = 86400;
    struct Case {
        int64_t age;
        char const* text;
    } const cases[] = {
        {-5, "just now"},
        {0, "just now"},
        {59, "just now"},
        {60, "1 minute ago"},
        {90, "1 minute ago"},
        {120, "2 minutes ago"},
        {hour - 1, "59 minutes ago"},
        {hour, "1 hour ago"},
        {2 * hour, "2 hours ago"},
        {day - 1, "23 hours ago"},
        {day, "1 day ago"},
        {7 * day - 1, "6 days ago"},
        {7 * day, "1 week ago"},
        {29 * day, "4 weeks ago"},
        {30 * day, "1 month ago"},
        {60 * day, "2 months ago"},
        {365 * day - 1, "12 months ago"},
        {365 * day, "1 year ago"},
        {400 * day, "1 year ago"},
        {730 * day, "2 years ago"},
    };
    // Each pair of rows puts the last second of one unit beside the first second of the next. For
    // example, 7*day-1 = 604799 seconds is still "6 days ago", while 604800 is "1 week ago". A
    // negative age, meaning a time in the future, reads as "just now".
    for (auto const& c : cases)
        EXPECT_EQ(relative_time(now, now - c.age), c.text) << c.age;
}

TEST(RelativeTime, SaturatesAtTheLimits)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // max minus min does not fit in int64. The expected text is the age saturated at max, split
    // into whole 31536000-second years (365 * 86400).
    EXPECT_EQ(relative_time(max, min), std::to_string(max / 31536000) + " years ago");
    // Here the gap saturates the other way, at a large negative age, and takes the same "just now"
    // path as the -5 row.
    EXPECT_EQ(relative_time(min, max), "just now");
}

} // namespace
} // namespace git_client
