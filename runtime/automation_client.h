#pragma once

#include "base/file_descriptor.h"
#include "base/result.h"
#include "runtime/json_rpc.h"
#include "runtime/line_framer.h"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace zarn_automation {

// The newest socket in `folder` (by modification time) that accepts a connection; sockets
// left behind by processes that ended are skipped. Fails when there is none.
[[nodiscard]] git_client::Result<std::filesystem::path>
find_newest_socket(std::filesystem::path const& folder);

// One connection to an automation socket, as a program's `--call` uses it.
class AutomationClient {
  public:
    [[nodiscard]] static git_client::Result<AutomationClient>
    connect(std::filesystem::path const& path);

    // Sends a request with the next id and returns its id.
    [[nodiscard]] git_client::Result<Json> send_request(std::string_view method,
                                                        Json const& params);

    // The next message from the server (a response or a notification). Fails when the server
    // closes the connection, sends a line that is not JSON, or `timeout` passes first.
    [[nodiscard]] git_client::Result<Json> next_message(std::chrono::milliseconds timeout);

    // Reads until the response to `id` arrives, handing every notification before it to
    // `on_notification`; returns the response object.
    [[nodiscard]] git_client::Result<Json>
    wait_for_response(Json const& id, std::chrono::milliseconds timeout,
                      std::function<void(Json const&)> const& on_notification);

  private:
    explicit AutomationClient(git_client::FileDescriptor socket);

    git_client::FileDescriptor m_socket;
    LineFramer m_framer;
    int64_t m_next_id = 1;
};

} // namespace zarn_automation
