#pragma once

// The window's side of a remote job for tests: it records the status messages and reloads the
// job asks for, and ticks like the interface thread.

#include "remote/remote_job.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace git_client::testing {

class FakeRemoteHost : public RemoteJobHost {
  public:
    explicit FakeRemoteHost(std::optional<std::string> repo_path = std::nullopt)
        : repo_path(std::move(repo_path))
    {
    }

    RemoteJob& remote_job() override { return job; }
    std::optional<std::string> remote_repo_path() const override { return repo_path; }
    void set_status_message(std::optional<std::string> message) override
    {
        status = std::move(message);
    }
    void reload_snapshot() override { ++reloads; }

    RemoteJob job;
    std::optional<std::string> repo_path;
    std::optional<std::string> status;
    int reloads = 0;
};

// Ticks like the interface thread, a millisecond apart, until the job's outcome has arrived.
// `max_ticks` is only a guard against a hang: the test fails when it runs out.
inline void tick_until_outcome(FakeRemoteHost& host, int max_ticks = 120'000)
{
    for (int i = 0; i < max_ticks; ++i) {
        poll_remote_worker(host);
        if (!host.job.running || host.job.running->result)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the worker never reported";
}

} // namespace git_client::testing
