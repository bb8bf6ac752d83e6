// labels: remote network
#include "remote/outcome_channel.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

// While the channel is open and nothing is queued, it reports Empty. It reports Value for each
// outcome in the order sent, and Closed once the sender is gone and the queue is drained. Closed
// keeps being reported on later calls.
TEST(OutcomeChannelTest, ValuesArriveInOrderThenTheClosedChannelShows)
{
    auto [sender, receiver] = make_outcome_channel();
    EXPECT_EQ(receiver.try_receive().status, Received::Status::Empty);
    sender.send(RemoteOutcome{"first"});
    sender.send(RemoteOutcome{});
    {
        // Dropping the sender after sending must not discard the outcomes already queued.
        OutcomeSender gone = std::move(sender);
    }

    auto first = receiver.try_receive();
    ASSERT_EQ(first.status, Received::Status::Value);
    EXPECT_EQ(first.outcome->failure, "first");
    auto second = receiver.try_receive();
    ASSERT_EQ(second.status, Received::Status::Value);
    EXPECT_TRUE(second.outcome->is_success());
    EXPECT_EQ(receiver.try_receive().status, Received::Status::Closed);
    EXPECT_EQ(receiver.try_receive().status, Received::Status::Closed);
}

TEST(OutcomeChannelTest, ASenderDroppedWithoutSendingClosesTheChannel)
{
    auto [sender, receiver] = make_outcome_channel();
    OutcomeSender moved = std::move(sender);
    // The moved-from end is empty; only dropping the real sender closes.
    {
        // Moving from the already moved-from sender and destroying that copy must leave the
        // channel open.
        OutcomeSender empty = std::move(sender);
    }
    EXPECT_EQ(receiver.try_receive().status, Received::Status::Empty);
    {
        OutcomeSender gone = std::move(moved);
    }
    EXPECT_EQ(receiver.try_receive().status, Received::Status::Closed);
}

TEST(OutcomeChannelTest, SendingAfterTheReceiverIsGoneIsIgnored)
{
    auto [sender, receiver] = make_outcome_channel();
    {
        // After the receiver is destroyed, sends are dropped without failing, and the moved-from
        // receiver reports Closed.
        OutcomeReceiver gone = std::move(receiver);
    }
    sender.send(RemoteOutcome{"nobody listens"});
    sender.send(RemoteOutcome{});
    EXPECT_EQ(receiver.try_receive().status, Received::Status::Closed);
}

} // namespace
} // namespace git_client
