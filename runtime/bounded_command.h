#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bounded_command {

struct Completed {
    int exit_status = 0; // the exit code, or 128 + signal number when the child was killed
    std::string output;  // standard output
};

// Why a run failed: the kind of every error run() returns.
enum class FailureKind : uint8_t {
    ProgramNotFound = 0, // the program does not exist (ENOENT from exec)
    StartFailed = 1,     // any other reason the program could not be started
    TimedOut = 2,        // the deadline passed; the whole process group was killed
    OutputTooLarge = 3,  // standard output exceeded the cap; the child was killed
    Io = 4,              // reading or writing the child's pipes failed
};

// Runs `program` (looked up on PATH; no shell is involved unless the program is "sh") with
// `arguments`, writes `input` to its standard input, collects standard output up to
// `output_cap` bytes, and kills the child's whole process group when `time_limit` passes.
// Standard error is discarded and the child inherits no other descriptor. The child never
// outlives this call: on every return its process group has been killed and the child reaped.
// A child that exits without reading all its input is not an error. A child that exits with a
// non-zero status has completed; every failure's error carries its FailureKind
// (`error.has_own(FailureKind::TimedOut)`).
[[nodiscard]] git_client::Result<Completed> run(std::string_view program,
                                                std::vector<std::string> const& arguments,
                                                std::string_view input, size_t output_cap,
                                                std::chrono::milliseconds time_limit);

} // namespace bounded_command
