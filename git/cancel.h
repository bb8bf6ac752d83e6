#pragma once

#include "base/error.h"

#include <atomic>

namespace git_client {

// Whether the caller has asked a long read (blame, a file's history, a commit's changes) to
// stop; a null flag never does.
inline bool is_cancelled(std::atomic<bool> const* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// The error a read returns when it stopped because it was asked to.
inline Error cancelled_error()
{
    return Error("cancelled");
}

} // namespace git_client
