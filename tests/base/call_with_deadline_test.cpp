#include "base/call_with_deadline.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace git_client {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(CallWithDeadline, ReturnsTheValueOfACallThatFinishesInTime)
{
    auto result = call_with_deadline([] { return std::string("done"); }, Clock::now() + 10s);
    ASSERT_TRUE(result.is_ok());
    EXPECT_EQ(result.value(), "done");
}

// The caller goes on at the deadline; the helper finishes later on its own and its value is
// dropped without touching the caller's frame.
TEST(CallWithDeadline, GivesUpOnACallThatOutlastsTheDeadline)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto const start = Clock::now();
    auto result = call_with_deadline(
        [finished] {
            std::this_thread::sleep_for(1s);
            finished->store(true);
            return 1;
        },
        start + 50ms);
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().has_own(DeadlineCallRefusal::TimedOut));
    EXPECT_FALSE(finished->load());
    // The helper still runs to its end.
    while (!finished->load())
        std::this_thread::sleep_for(10ms);
}

TEST(CallWithDeadline, APassedDeadlineStartsNothing)
{
    bool started = false;
    auto result = call_with_deadline(
        [&started] {
            started = true;
            return 1;
        },
        Clock::now() - 1ms);
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().has_own(DeadlineCallRefusal::TimedOut));
    EXPECT_FALSE(started);
}

} // namespace
} // namespace git_client
