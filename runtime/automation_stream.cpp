/*
 * Serves a method table over a pair of descriptors: input is read in chunks after a poll, fed to a
 * LineFramer, and each complete line is answered through the table, with responses and
 * notifications written by write_all. When no input arrives within the hooks' interval, on_idle
 * runs instead. At end of input a trailing partial line is completed and served, then on_idle
 * keeps ticking until no work is pending or max_drain passes. The first failed write stops all
 * further writes and the loop, and is what the session returns.
 */
#include "runtime/automation_stream.h"

#include "runtime/line_framer.h"
#include "runtime/rpc_method_table.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace zarn_automation {

using git_client::Error;
using git_client::Result;

namespace {

// One read takes at most this much; a longer line spans several reads and the framer joins them.
constexpr size_t read_chunk_bytes = 64 * 1024;

std::optional<std::chrono::milliseconds> idle_interval(StreamHooks const& hooks)
{
    // Without the hook there is no interval, so poll waits for input alone.
    return hooks.idle_interval ? hooks.idle_interval() : std::nullopt;
}

void run_idle(StreamHooks const& hooks)
{
    if (hooks.on_idle)
        hooks.on_idle();
}

} // namespace

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("cannot write automation output", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

Result<void> serve_stream(int input_fd, int output_fd, MethodTable const& table,
                          StreamHooks const& hooks)
{
    // A notification that cannot be written ends the session like a failed response.
    std::optional<Error> write_failure;
    auto send = [&](std::string_view text) {
        // After the first failed write later text is dropped, so the error returned is that first
        // one.
        if (write_failure)
            return;
        if (auto written = write_all(output_fd, text); written.is_error())
            write_failure = written.release_error();
    };
    Notifier notify = [&](std::string_view method, Json const& params) {
        send(notification_line(method, params));
    };

    LineFramer framer(max_request_line_bytes);
    auto serve_frames = [&] {
        while (auto frame = framer.next()) {
            if (write_failure)
                return;
            // An oversized line gets an error answer and the lines after it are still served.
            if (frame->kind == LineFramer::Frame::Kind::TooLong) {
                send(MethodTable::oversized_line_response(max_request_line_bytes));
                continue;
            }
            auto answer = table.handle_line(frame->text, notify);
            if (answer.line)
                send(*answer.line);
        }
    };
    std::string chunk(read_chunk_bytes, '\0');
    while (!write_failure) {
        auto interval = idle_interval(hooks);
        pollfd input{input_fd, POLLIN, 0};
        // A 250 ms interval becomes a poll timeout of 250; no interval gives -1, an unbounded
        // wait.
        int ready = ::poll(&input, 1, interval ? static_cast<int>(interval->count()) : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("cannot wait for automation input", errno);
        }
        if (ready == 0) {
            run_idle(hooks);
            continue;
        }
        ssize_t got = ::read(input_fd, chunk.data(), chunk.size());
        if (got < 0) {
            // EAGAIN (a non-blocking input) goes back to poll rather than failing.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Error::from_errno("cannot read automation input", errno);
        }
        // A read of 0 is end of input and leaves the loop.
        if (got == 0)
            break;
        framer.feed(std::string_view(chunk.data(), static_cast<size_t>(got)));
        serve_frames();
    }
    // A last request without its "\n" still counts: end of input ends the line.
    if (framer.has_partial_line()) {
        // The added "\n" turns the partial line into a frame that serve_frames can hand to the
        // table.
        framer.feed("\n");
        serve_frames();
    }
    // Each pass sleeps the interval and ticks; the loop ends once idle_interval reports nothing
    // pending, a write fails, or max_drain runs out.
    auto drain_until = std::chrono::steady_clock::now() + hooks.max_drain;
    while (!write_failure && std::chrono::steady_clock::now() < drain_until) {
        auto interval = idle_interval(hooks);
        if (!interval)
            break;
        std::this_thread::sleep_for(*interval);
        run_idle(hooks);
    }
    if (write_failure)
        return std::move(*write_failure);
    return {};
}

} // namespace zarn_automation
