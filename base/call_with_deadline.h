#pragma once

#include "base/result.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace git_client {

// Why call_with_deadline returned without the call's result (the error's own code).
enum class DeadlineCallRefusal : uint8_t {
    TimedOut = 0, // the deadline passed first
    NoThread = 1, // no helper thread could be started
};

// Runs `work` on a short-lived helper thread and waits for its value until `deadline`. Meant
// for calls that cannot be interrupted (name resolution, a read from a stuck file system):
// past the deadline the caller goes on with a TimedOut error while the helper finishes on its
// own and its value is dropped. `work` must own everything it uses. A deadline that has
// already passed gives TimedOut without starting anything.
template<typename Work>
Result<std::invoke_result_t<Work>>
call_with_deadline(Work work, std::chrono::steady_clock::time_point deadline)
{
    using Value = std::invoke_result_t<Work>;
    struct Call {
        std::mutex lock;
        std::condition_variable done_signal;
        std::optional<Value> value;
    };
    auto timed_out = [] {
        return Error::own("the call did not finish in time", DeadlineCallRefusal::TimedOut);
    };
    if (std::chrono::steady_clock::now() >= deadline)
        return timed_out();

    auto call = std::make_shared<Call>();
    try {
        std::thread([call, work = std::move(work)]() mutable {
            Value value = work();
            std::lock_guard guard(call->lock);
            call->value.emplace(std::move(value));
            call->done_signal.notify_all();
        }).detach();
    } catch (std::system_error const&) {
        return Error::own("no thread for the call", DeadlineCallRefusal::NoThread);
    }

    std::unique_lock guard(call->lock);
    if (!call->done_signal.wait_until(guard, deadline, [&] { return call->value.has_value(); }))
        return timed_out();
    return std::move(*call->value);
}

} // namespace git_client
