#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace zarn_automation {

class MethodTable;

// Requests longer than this are refused (-32600) and the connection goes on.
inline constexpr size_t max_request_line_bytes = 1024 * 1024;

struct StreamHooks {
    // How long the stream may wait for input before `on_idle` must run (background work is
    // pending, e.g. a remote operation that will report); none waits for input alone.
    std::function<std::optional<std::chrono::milliseconds>()> idle_interval;
    // Runs when that interval passed without input (the headless mode ticks the application,
    // which sends the lifecycle notifications).
    std::function<void()> on_idle;
    // How long end of input still waits for pending work; beyond it the session ends anyway.
    std::chrono::milliseconds max_drain = std::chrono::minutes(4);
};

// Serves the method table on a pair of descriptors, one request per line, answering each in
// order, until end of input. At end of input it keeps running `on_idle` while background work
// is pending, so the notifications of an operation started last still arrive. Fails when
// reading or writing fails (a closed output ends the session too).
[[nodiscard]] git_client::Result<void>
serve_stream(int input_fd, int output_fd, MethodTable const& table, StreamHooks const& hooks);

// Writes all of `bytes` to a blocking descriptor, retrying after interruptions.
[[nodiscard]] git_client::Result<void> write_all(int fd, std::string_view bytes);

} // namespace zarn_automation
