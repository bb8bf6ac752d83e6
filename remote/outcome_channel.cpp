/*
 * A single-sender, single-receiver queue of outcomes whose two ends share one mutex-guarded state
 * through a shared_ptr. Each end marks its side closed when destroyed or overwritten by a move.
 * The sender drops values once the receiver is closed. A closing receiver discards what is queued.
 * try_receive hands out every queued value before it reports Closed, so an outcome sent just
 * before the sender went is still delivered.
 */
#include "remote/outcome_channel.h"

#include <deque>
#include <mutex>

namespace git_client {

namespace detail {

// Lives until the last end goes; `lock` guards every field.
struct OutcomeChannelState {
    std::mutex lock;
    std::deque<RemoteOutcome> queue;
    bool sender_open = true;
    bool receiver_open = true;
};

} // namespace detail

OutcomeSender& OutcomeSender::operator=(OutcomeSender&& other) noexcept
{
    if (this != &other) {
        // Closing first marks the replaced end's side closed, so its peer sees Closed rather than
        // Empty forever.
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

OutcomeSender::~OutcomeSender()
{
    close();
}

void OutcomeSender::close()
{
    if (!m_state)
        return;
    std::lock_guard guard(m_state->lock);
    m_state->sender_open = false;
}

void OutcomeSender::send(RemoteOutcome outcome)
{
    if (!m_state)
        return;
    std::lock_guard guard(m_state->lock);
    if (!m_state->receiver_open)
        return;
    m_state->queue.push_back(std::move(outcome));
}

OutcomeReceiver& OutcomeReceiver::operator=(OutcomeReceiver&& other) noexcept
{
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

OutcomeReceiver::~OutcomeReceiver()
{
    close();
}

void OutcomeReceiver::close()
{
    if (!m_state)
        return;
    std::lock_guard guard(m_state->lock);
    m_state->receiver_open = false;
    // Queued values are freed here; later sends stop at their receiver_open check.
    m_state->queue.clear();
}

Received OutcomeReceiver::try_receive()
{
    // A moved-from receiver has no state and reads as closed.
    if (!m_state)
        return {Received::Status::Closed, std::nullopt};
    std::lock_guard guard(m_state->lock);
    if (!m_state->queue.empty()) {
        Received received{Received::Status::Value, std::move(m_state->queue.front())};
        m_state->queue.pop_front();
        return received;
    }
    // Checked only after the queue: a sender that sends and then drops gives Value on one call and
    // Closed on the next.
    if (!m_state->sender_open)
        return {Received::Status::Closed, std::nullopt};
    return {Received::Status::Empty, std::nullopt};
}

std::pair<OutcomeSender, OutcomeReceiver> make_outcome_channel()
{
    auto state = std::make_shared<detail::OutcomeChannelState>();
    return {OutcomeSender(state), OutcomeReceiver(state)};
}

} // namespace git_client
