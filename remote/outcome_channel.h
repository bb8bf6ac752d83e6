#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace git_client {

// How a remote operation ended: no text on success, the whole error chain on failure.
struct RemoteOutcome {
    std::optional<std::string> failure;

    bool is_success() const { return !failure.has_value(); }
};

namespace detail {
struct OutcomeChannelState;
}

// The sending end, owned by the worker thread. Dropping it closes the channel, so a worker
// that ends without sending is seen as such by the receiver.
class OutcomeSender {
  public:
    explicit OutcomeSender(std::shared_ptr<detail::OutcomeChannelState> state)
        : m_state(std::move(state))
    {
    }
    OutcomeSender(OutcomeSender&&) noexcept = default;
    OutcomeSender& operator=(OutcomeSender&&) noexcept;
    OutcomeSender(OutcomeSender const&) = delete;
    OutcomeSender& operator=(OutcomeSender const&) = delete;
    ~OutcomeSender();

    // Queues the outcome without waiting. Nothing happens when the receiver is gone.
    void send(RemoteOutcome outcome);

  private:
    void close();

    std::shared_ptr<detail::OutcomeChannelState> m_state;
};

// What a receive without waiting found.
struct Received {
    enum class Status : uint8_t {
        Empty = 0,  // nothing yet; the sender may still send
        Value = 1,  // `outcome` holds the next value
        Closed = 2, // the sender is gone and every value has been taken
    };
    Status status = Status::Empty;
    std::optional<RemoteOutcome> outcome;
};

// The receiving end, owned by the interface thread.
class OutcomeReceiver {
  public:
    explicit OutcomeReceiver(std::shared_ptr<detail::OutcomeChannelState> state)
        : m_state(std::move(state))
    {
    }
    OutcomeReceiver(OutcomeReceiver&&) noexcept = default;
    OutcomeReceiver& operator=(OutcomeReceiver&&) noexcept;
    OutcomeReceiver(OutcomeReceiver const&) = delete;
    OutcomeReceiver& operator=(OutcomeReceiver const&) = delete;
    ~OutcomeReceiver();

    // Takes the next value if there is one; never blocks.
    Received try_receive();

  private:
    void close();

    std::shared_ptr<detail::OutcomeChannelState> m_state;
};

// A new unbounded channel of outcomes between one sender and one receiver.
std::pair<OutcomeSender, OutcomeReceiver> make_outcome_channel();

} // namespace git_client
