/*
 * Reads and writes whole files over raw descriptors and repeats system calls that a signal
 * interrupted. The readers open the file with open_regular_file, check its type and size, then
 * drain it through read_all, which enforces the size limit again while reading. The atomic writers
 * write a uniquely named temporary file through write_all, flush it, close it and rename it over
 * the target. Any failed step removes the temporary file.
 */
#include "base/file_io.h"

#include "base/file_descriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace git_client {

namespace fs = std::filesystem;

Result<FileDescriptor> open_regular_file(fs::path const& path, struct stat& info, int extra_flags)
{
    // O_NONBLOCK keeps open() itself from waiting for a FIFO's writer; the type check below
    // then refuses it.
    FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
    if (!fd.is_open())
        return Error::from_errno(errno);
    if (::fstat(fd.get(), &info) != 0)
        return Error::from_errno(errno);
    // The type is checked on the open descriptor rather than the path, so it belongs to the file
    // that is actually read.
    if (!S_ISREG(info.st_mode))
        return Error::own("not a regular file", FileRefusal::NotRegular);
    return fd;
}

Result<std::string> read_whole_file(fs::path const& path, size_t max_bytes)
{
    struct stat info {};
    auto fd = TRY(open_regular_file(path, info));
    // A file whose recorded size already exceeds the limit is refused before any byte is read.
    if (static_cast<unsigned long long>(info.st_size) > max_bytes)
        return Error::own("file is too large", FileRefusal::TooLarge);

    return read_all(fd.get(), max_bytes, static_cast<size_t>(info.st_size));
}

Result<std::string> read_all(int fd, size_t max_bytes, size_t expected_size)
{
    std::string bytes;
    // The reservation is capped by max_bytes, so an expected size that is wrong or huge cannot
    // reserve more than the limit allows.
    bytes.reserve(std::min(expected_size, max_bytes));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read that a signal interrupted before it moved any bytes is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error::from_errno(errno);
        if (n == 0)
            return bytes;
        // A file may have grown since its size was read.
        if (bytes.size() + static_cast<size_t>(n) > max_bytes)
            return Error::own("file is too large", FileRefusal::TooLarge);
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error::from_errno(errno);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> write_all(int fd, std::span<iovec> parts)
{
    while (!parts.empty()) {
        // Leading empty parts are dropped without a system call, and a span made only of empty
        // parts ends the loop without writing.
        if (parts.front().iov_len == 0) {
            parts = parts.subspan(1);
            continue;
        }
        // Each call passes at most IOV_MAX parts to writev; the rest go out in later rounds.
        int const count = static_cast<int>(std::min<size_t>(parts.size(), IOV_MAX));
        ssize_t n = ::writev(fd, parts.data(), count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error::from_errno(errno);
        // Skip what went out whole; the part cut short goes on from where it stopped.
        auto written = static_cast<size_t>(n);
        // For parts of 4, 6 and 5 bytes and n = 7, the first part is dropped and 3 bytes remain.
        // The 6-byte part is then moved 3 bytes on, with 3 bytes left in it.
        while (!parts.empty() && written >= parts.front().iov_len) {
            written -= parts.front().iov_len;
            parts = parts.subspan(1);
        }
        if (written > 0) {
            parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + written;
            parts.front().iov_len -= written;
        }
    }
    return {};
}

Result<void> write_file_atomically(fs::path const& file, std::string_view bytes, unsigned mode)
{
    // The counter, together with the process id, gives each temporary name its own value across
    // threads and calls, so the O_EXCL open below does not collide with another write from this
    // process.
    static std::atomic<unsigned> counter{0};
    fs::path temporary = file;
    temporary += std::string(temporary_file_marker) + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++);

    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.is_open())
        return Error::from_errno("cannot write " + temporary.string(), errno);

    // Each failure after the temporary file exists removes that file. The returned error names the
    // step and the path, with the system's reason as its cause.
    auto fail = [&](std::string step, fs::path const& where, Error cause) -> Result<void> {
        ::unlink(temporary.c_str());
        return Error(std::move(step) + " " + where.string(), std::move(cause));
    };
    if (auto written = write_all(fd.get(), bytes); written.is_error())
        return fail("cannot write", temporary, written.release_error());
    if (::fsync(fd.get()) != 0)
        return fail("cannot flush", temporary, Error::from_errno(errno));
    // release() hands the descriptor to close, so a failed close is reported here and the
    // destructor does not close it a second time.
    if (::close(fd.release()) != 0)
        return fail("cannot write", temporary, Error::from_errno(errno));
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return fail("cannot replace", file, Error::from_errno(errno));

    // Make the rename itself durable.
    fs::path dir = file.parent_path();
    // Flushing the folder is best effort: a folder that cannot be opened or flushed does not fail
    // the call, because the file has already been replaced.
    FileDescriptor dir_fd(
        ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.is_open())
        ::fsync(dir_fd.get());
    return {};
}

Result<void> write_file_atomically_at(int dir_fd, std::string const& name, std::string_view bytes,
                                      unsigned mode)
{
    static std::atomic<unsigned> counter{0};
    std::string const temporary = name + std::string(temporary_file_marker) +
                                  std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_NOFOLLOW refuses to open a symbolic link that already sits under the temporary name. The
    // file is created at 0600, and fchmod then gives it exactly `mode`, which the umask cannot
    // narrow.
    FileDescriptor fd(::openat(dir_fd, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.is_open())
        return Error::from_errno("cannot write " + temporary, errno);
    auto fail = [&](std::string step, std::string const& where, Error cause) -> Result<void> {
        ::unlinkat(dir_fd, temporary.c_str(), 0);
        return Error(std::move(step) + " " + where, std::move(cause));
    };
    if (auto written = write_all(fd.get(), bytes); written.is_error())
        return fail("cannot write", temporary, written.release_error());
    if (::fchmod(fd.get(), mode) != 0)
        return fail("cannot set the mode of", temporary, Error::from_errno(errno));
    if (::fsync(fd.get()) != 0)
        return fail("cannot flush", temporary, Error::from_errno(errno));
    if (::close(fd.release()) != 0)
        return fail("cannot write", temporary, Error::from_errno(errno));
    if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0)
        return fail("cannot replace", name, Error::from_errno(errno));
    ::fsync(dir_fd);
    return {};
}

} // namespace git_client
