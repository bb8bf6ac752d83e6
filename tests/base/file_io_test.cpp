/*
 * Tests read_whole_file, its optional size cap and its refusal of anything that is not a regular
 * file. Also tests write_file_atomically, which writes a temporary file whose name contains
 * temporary_file_marker and then renames it over the target. write_file_atomically_at does the
 * same inside a folder opened as a descriptor. Failures are checked in two ways: through the Errno
 * code found on the error chain, and through FileRefusal kinds. Every write test ends by checking
 * that no temporary file is left in the folder.
 */
#include "base/file_io.h"

#include "tests/support/test_support.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The errno may sit at any depth of the chain, so the code is looked up by domain rather than read
// from the top error. The result is empty when there is no Errno code.
std::optional<int> errno_of(Error const& error)
{
    auto code = error.find_code(ErrorDomain::Errno);
    if (!code)
        return std::nullopt;
    return code->value;
}

// The names in `dir` that are temporary files of write_file_atomically.
std::vector<std::string> temporaries_in(fs::path const& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // This is a substring match, so any name that contains the marker counts as a temporary
        // file, wherever the marker sits in it.
        if (name.find(temporary_file_marker) != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST(ReadWholeFile, ReadsEveryByteUpToTheCap)
{
    TempDir dir;
    // The length is given explicitly so that the ten bytes, including the NUL and the high byte,
    // are all kept instead of stopping at the NUL.
    std::string const bytes("line\0\xFF\nend", 10);
    testing::write_file(dir.path() / "f", bytes);

    auto whole = read_whole_file(dir.path() / "f");
    ASSERT_OK(whole);
    EXPECT_EQ(whole.value(), bytes);
    auto exact = read_whole_file(dir.path() / "f", bytes.size());
    ASSERT_OK(exact);
    EXPECT_EQ(exact.value(), bytes);

    // The cap is inclusive. A cap of 10 for these 10 bytes succeeded above, and a cap of 9 must be
    // refused with TooLarge.
    auto over = read_whole_file(dir.path() / "f", bytes.size() - 1);
    ASSERT_TRUE(over.is_error());
    EXPECT_TRUE(over.error().has_own(FileRefusal::TooLarge)) << over.error().chain();

    testing::write_file(dir.path() / "empty", "");
    // A cap of 0 still accepts an empty file.
    auto empty = read_whole_file(dir.path() / "empty", 0);
    ASSERT_OK(empty);
    EXPECT_EQ(empty.value(), "");
}

TEST(ReadWholeFile, AMissingFileFailsWithENOENT)
{
    TempDir dir;
    auto missing = read_whole_file(dir.path() / "nothing-here");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(errno_of(missing.error()), ENOENT) << missing.error().chain();
    EXPECT_FALSE(missing.error().has_own(FileRefusal::NotRegular));
}

TEST(ReadWholeFile, RefusesAFifoWithoutWaitingForAWriterAndADirectory)
{
    TempDir dir;
    fs::path const fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::promise<Result<std::string>> promised;
    auto read = promised.get_future();
    // The read runs on its own thread so that a blocking open() cannot hang the test. The future
    // tells whether the read finished within 30 seconds.
    std::thread reader([&] { promised.set_value(read_whole_file(fifo)); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The reader is stuck in open(): become its writer so that the thread can end.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        reader.join();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "reading a FIFO waited for a writer";
    }
    reader.join();
    auto result = read.get();
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().has_own(FileRefusal::NotRegular)) << result.error().chain();

    // A folder is not a regular file either, and must be refused with the same kind.
    auto folder = read_whole_file(dir.path());
    ASSERT_TRUE(folder.is_error());
    EXPECT_TRUE(folder.error().has_own(FileRefusal::NotRegular)) << folder.error().chain();
}

TEST(WriteFileAtomically, ReplacesTheContentWithTheGivenMode)
{
    TempDir dir;
    fs::path const file = dir.path() / "state.json";
    ASSERT_OK(write_file_atomically(file, "first"));
    // The content has a NUL inside, so reading it back shows that the write goes by length and not
    // up to the first zero byte.
    ASSERT_OK(write_file_atomically(file, std::string("second\0", 7), 0640));
    EXPECT_EQ(testing::read_file(file), std::string("second\0", 7));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(
        info.st_mode & 0777, 0640u & ~[] {
            mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(WriteFileAtomically, LeavesNoTemporaryBehindWhenItFails)
{
    TempDir dir;
    // A folder in the file's place: the temporary is written, then the rename fails.
    fs::path const occupied = dir.path() / "occupied";
    fs::create_directory(occupied);
    testing::write_file(occupied / "inside", "kept");
    auto replaced = write_file_atomically(occupied, "bytes");
    ASSERT_TRUE(replaced.is_error());
    EXPECT_EQ(replaced.error().message(), "cannot replace " + occupied.string());
    EXPECT_TRUE(errno_of(replaced.error()).has_value()) << replaced.error().chain();
    // The folder that stands where the file should be is left untouched, together with its
    // contents.
    EXPECT_EQ(testing::read_file(occupied / "inside"), "kept");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());

    // No folder to write into: nothing is created at all.
    auto nowhere = write_file_atomically(dir.path() / "missing" / "file", "bytes");
    ASSERT_TRUE(nowhere.is_error());
    EXPECT_EQ(errno_of(nowhere.error()), ENOENT) << nowhere.error().chain();
    // The missing parent must not be created as a side effect of the failed write.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Inside an open folder: the exact mode whatever the umask, and a symbolic link in the file's
// place is replaced by the file, its target left alone.
TEST(WriteFileAtomicallyAt, ReplacesALinkInsteadOfWritingThroughIt)
{
    TempDir dir;
    testing::write_file(dir.path() / "target", "outside");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    // O_DIRECTORY makes the open fail unless the path is a folder, and the folder descriptor is
    // what write_file_atomically_at works relative to.
    FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.is_open());

    ASSERT_OK(write_file_atomically_at(folder.get(), "link", "inside", 0755));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
    EXPECT_EQ(testing::read_file(dir.path() / "link"), "inside");
    // The target keeps its old text, so the link entry itself was replaced and nothing was written
    // through it.
    EXPECT_EQ(testing::read_file(dir.path() / "target"), "outside");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "link").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

} // namespace
} // namespace git_client
