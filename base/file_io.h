#pragma once

#include "base/file_descriptor.h"
#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>

namespace git_client {

// Why a file was refused before its bytes were read (carried as the error's own code).
enum class FileRefusal : uint8_t {
    NotRegular = 0,
    TooLarge = 1,
};

// The whole content of a regular file. The file is opened without blocking, so a FIFO or a
// device in its place is refused ("not a regular file") instead of hanging the reader, and so
// is a file over `max_bytes` ("file is too large"). Other failures carry their errno (ENOENT for
// a missing file) as the error's kind.
Result<std::string> read_whole_file(std::filesystem::path const& path,
                                    size_t max_bytes = std::numeric_limits<size_t>::max());

// Everything left to read from the open descriptor `fd`, refused as "file is too large" past
// `max_bytes`; `expected_size` only sizes the buffer. Other failures carry their errno.
Result<std::string> read_all(int fd, size_t max_bytes = std::numeric_limits<size_t>::max(),
                             size_t expected_size = 0);

// Opens a regular file for reading, with `extra_flags` (O_NOFOLLOW, …) added to the open flags,
// and fills `info` with its status. Fails as read_whole_file does: "not a regular file" for a
// FIFO, a device or a folder, the errno otherwise.
Result<FileDescriptor> open_regular_file(std::filesystem::path const& path, struct stat& info,
                                         int extra_flags = 0);

// Temporary files written by write_file_atomically are named "<file><marker><pid>-<n>".
inline constexpr std::string_view temporary_file_marker = ".tmp-";

// Replaces `file` with `bytes` so that a crash at any moment leaves either the old or the new
// content under the file's name, never a mixture or a truncated file: a temporary file in the
// same folder, written, flushed and renamed over the file, then the folder flushed. The folder
// must exist. On failure the temporary file is removed; the error names the step and the path.
Result<void> write_file_atomically(std::filesystem::path const& file, std::string_view bytes,
                                   unsigned mode = 0600);

// write_file_atomically for the entry `name` of the open folder `dir_fd`, with exactly `mode`
// (not narrowed by the umask). The rename replaces whatever entry has the name, a symbolic
// link included, and never writes through one. The error names the step and `name`.
Result<void> write_file_atomically_at(int dir_fd, std::string const& name, std::string_view bytes,
                                      unsigned mode);

// Writes all of `bytes` to `fd`, retrying after interruptions. Fails with the errno.
Result<void> write_all(int fd, std::string_view bytes);

// Writes all of `parts`, one after the other, to `fd` with as few system calls as the kernel
// allows (at most IOV_MAX parts at a time). `parts` is used up in the process. Fails with the
// errno.
Result<void> write_all(int fd, std::span<iovec> parts);

} // namespace git_client
