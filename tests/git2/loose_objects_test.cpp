/*
 * Tests install_loose_object_checks and the writers that store blobs as uncompressed loose
 * objects. The fixture commits one file so that every object is loose, and open() opens that
 * repository with libgit2 and installs the checks. Intact and packed objects must still read.
 * Written blobs must match what git hashes, reads and accepts under fsck. Files that change while
 * read or are not regular must be refused without leaving anything in the object folder. Damaged
 * object files are read in a child process with a capped address space, and each read must fail
 * with a message that names the object.
 */
#include "git2/loose_objects.h"

#include "base/file_io.h"
#include "git2/git2.h"
#include "git2/lookup.h"
#include "tests/support/test_support.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::TempDir;

// Returns bytes compressed with zlib, used to build object files with a chosen header.
// compressBound gives the largest possible output; the string is then shrunk to the size compress
// reports.
std::string deflated(std::string const& bytes)
{
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<Bytef const*>(bytes.data()), bytes.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// Caps the address space of the calling process at what it maps now and a gigabyte more, so
// that a read allocating what a header claims fails even where untouched memory costs nothing.
void cap_address_space()
{
    // The first field of /proc/self/statm is the total size of the process's mapped memory, in
    // pages.
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // For example, 50000 pages of 4096 bytes is about 205 MB, so the cap becomes about 205 MB plus
    // 1<<30 bytes.
    rlim_t const limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    rlimit const cap{limit, limit};
    // Soft and hard limits are equal, so the process cannot raise them again. It is called only
    // inside the child process, so the test process keeps its limits.
    EXPECT_EQ(::setrlimit(RLIMIT_AS, &cap), 0);
}

// A repository with one commit whose objects are all loose, opened with the checks.
class LooseObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testing::isolate_git_configuration();
        testing::init_repository(m_dir.path());
        testing::write_file(m_dir.path() / "a.txt", "hello\n");
        git(m_dir.path(), {"add", "-A"});
        git(m_dir.path(), {"commit", "-q", "-m", "base"});
        m_commit = git(m_dir.path(), {"rev-parse", "HEAD"}).substr(0, 40);
    }

    fs::path object_file(std::string const& hex) const
    {
        // A loose object lives at objects/<first two hex digits>/<remaining 38>.
        return m_dir.path() / ".git/objects" / hex.substr(0, 2) / hex.substr(2);
    }

    void replace_object(std::string const& hex, std::string const& bytes) const
    {
        // Loose object files are read-only (the write test expects 0444), so owner write is added
        // before overwriting.
        fs::permissions(object_file(hex), fs::perms::owner_write, fs::perm_options::add);
        testing::write_file(object_file(hex), bytes);
    }

    RepositoryPtr open() const
    {
        ensure_libgit2_initialized();
        git_repository* raw = nullptr;
        EXPECT_EQ(git_repository_open(&raw, m_dir.str().c_str()), 0);
        RepositoryPtr repository(raw);
        // The checks are installed on every repository the tests open, so every read below goes
        // through them.
        EXPECT_OK(install_loose_object_checks(repository.get()));
        return repository;
    }

    TempDir m_dir;
    std::string m_commit;
};

TEST_F(LooseObjectsTest, WholeObjectsReadAsBefore)
{
    auto repository = open();
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, m_commit.c_str()), 0);
    auto commit = lookup_commit(repository.get(), id);
    ASSERT_OK(commit);
    EXPECT_STREQ(git_commit_message(commit.value().get()), "base\n");
    // A seven-digit prefix takes the abbreviated lookup path rather than the full-id one.
    auto by_prefix = revparse_single(repository.get(), m_commit.substr(0, 7));
    ASSERT_OK(by_prefix);
    EXPECT_TRUE(git_oid_equal(git_object_id(by_prefix.value().get()), &id));
    auto blob = revparse_single(repository.get(), "HEAD:a.txt");
    ASSERT_OK(blob);
    auto* as_blob = reinterpret_cast<git_blob*>(blob.value().get());
    EXPECT_EQ(std::string(static_cast<char const*>(git_blob_rawcontent(as_blob)),
                          git_blob_rawsize(as_blob)),
              "hello\n");
    EXPECT_OK(check_loose_object(repository.get(), id));
}

TEST_F(LooseObjectsTest, PackedObjectsStillRead)
{
    // gc with --prune=now packs the objects and deletes the loose copies, which the assertion
    // confirms before reading.
    git(m_dir.path(), {"gc", "-q", "--prune=now"});
    ASSERT_FALSE(fs::exists(object_file(m_commit)));
    auto repository = open();
    EXPECT_OK(revparse_single(repository.get(), "HEAD:a.txt"));
    auto commit = revparse_single(repository.get(), m_commit.substr(0, 8));
    EXPECT_OK(commit);
}

// The temporary files of the object folder that writes left behind.
std::vector<std::string> leftovers(fs::path const& objects)
{
    // Only the top of the object folder is listed; temporary files inside the two-digit subfolders
    // are not counted.
    std::vector<std::string> out;
    for (auto const& entry : fs::directory_iterator(objects))
        if (entry.path().filename().string().starts_with("tmp_obj_"))
            out.push_back(entry.path().filename().string());
    return out;
}

// Blobs written without compression, from memory and from a file, read back byte for byte
// through libgit2 (with the checks) and through git, which finds the repository sound; a blob
// held already is not written again. The sizes straddle the 65535-byte stored blocks and the
// file reader's buffer.
TEST_F(LooseObjectsTest, UncompressedBlobsReadBackWholeEverywhere)
{
    // Fills the buffer with bytes computed from each index, so every run produces the same content
    // and the same object id.
    auto patterned = [](size_t size) {
        std::string out(size, '\0');
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>((i * 7919) >> 5);
        return out;
    };
    struct Case {
        char const* name;
        std::string bytes;
    };
    // "blob 65524\0" is 11 bytes: with the header the object fills one stored block exactly.
    Case const cases[] = {
        {"empty", ""},
        {"binary", std::string("\x00\x01\r\n\xff\xfe\rend", 11)},
        {"one block with the header", patterned(65524)},
        {"one byte into a second block", patterned(65525)},
        {"a block and a half", patterned(100000)},
        {"over the reader's buffer", patterned(2 * 65535 + 1)},
        {"several megabytes", patterned(3 << 20)},
    };
    struct Way {
        // Both ways take the same arguments, so one loop can run each case through either writer:
        // from memory it uses the bytes, from a file it uses the path.
        char const* name;
        std::function<Result<git_oid>(git_repository*, fs::path const&, std::string const&)> write;
    };
    Way const ways[] = {
        {"from memory",
         [](git_repository* repository, fs::path const&, std::string const& bytes) {
             return write_blob_uncompressed(repository, bytes);
         }},
        {"from a file",
         [](git_repository* repository, fs::path const& file, std::string const&) {
             return write_file_blob_uncompressed(repository, file);
         }},
    };
    auto repository = open();
    // Both ways read the case from this one file; hash-object hashes it, and the file-based writer
    // reads it.
    fs::path const source = m_dir.path() / "written";
    for (auto const& c : cases) {
        for (auto const& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            testing::write_file(source, c.bytes);
            std::string const hex =
                git(m_dir.path(), {"hash-object", "--no-filters", "written"}).substr(0, 40);
            // The earlier pass over this case may have written the object, so it is deleted to
            // make this writer actually write it.
            fs::remove(object_file(hex));
            auto written = way.write(repository.get(), source, c.bytes);
            ASSERT_OK(written);
            EXPECT_EQ(git_oid_tostr_s(&written.value()), hex);
            ASSERT_TRUE(fs::exists(object_file(hex)));
            // The object must be readable by everyone and writable by no one (0444).
            EXPECT_EQ(fs::status(object_file(hex)).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            git_blob* raw = nullptr;
            ASSERT_EQ(git_blob_lookup(&raw, repository.get(), &written.value()), 0);
            BlobPtr blob(raw);
            EXPECT_EQ(std::string(static_cast<char const*>(git_blob_rawcontent(blob.get())),
                                  git_blob_rawsize(blob.get())),
                      c.bytes);
            // git reads the loose file on its own, which checks the uncompressed format
            // independently of libgit2.
            EXPECT_EQ(git(m_dir.path(), {"cat-file", "blob", hex}), c.bytes);
        }
    }
    // fsck --strict runs over every object written above; a nonzero exit fails the test through
    // the helper.
    git(m_dir.path(), {"fsck", "--strict", "--no-dangling"});

    // "hello\n" is packed now: it is found there and not written loose again.
    git(m_dir.path(), {"gc", "-q", "--prune=now"});
    // After gc, "hello\n" exists only in the pack, so both writers return its id without creating
    // a loose file.
    auto packed = write_blob_uncompressed(repository.get(), "hello\n");
    ASSERT_OK(packed);
    EXPECT_FALSE(fs::exists(object_file(git_oid_tostr_s(&packed.value()))));
    testing::write_file(source, "hello\n");
    auto packed_file = write_file_blob_uncompressed(repository.get(), source);
    ASSERT_OK(packed_file);
    EXPECT_FALSE(fs::exists(object_file(git_oid_tostr_s(&packed_file.value()))));
    // No temporary file may remain from any write, successful or skipped.
    EXPECT_EQ(leftovers(m_dir.path() / ".git/objects"), std::vector<std::string>{});
}

// A file is stored only as it was for the whole read: one that holds more or less than its
// size said (as files of /proc and /sys do, and as a file being written does) is refused, and
// so is anything but a regular file. Nothing is left in the object folder.
TEST_F(LooseObjectsTest, FilesThatChangeWhileReadOrAreNotRegularAreRefused)
{
    fs::path const fifo = m_dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path const link = m_dir.path() / "link";
    // The link points at a readable regular file. The expected refusal is the errno ELOOP, not a
    // read of the target.
    fs::create_symlink(m_dir.path() / "a.txt", link);
    struct Case {
        char const* name;
        fs::path file;
        std::function<bool(Error const&)> expected;
    };
    auto changed = [](Error const& error) {
        return error.has_own(BlobWriteError::ChangedWhileRead);
    };
    // /proc/self/status reports a size of 0 yet reads as many bytes, while the /sys file reports a
    // size of one page yet holds a short line. Both therefore differ from their stat size.
    Case const cases[] = {
        {"holds more than its size (/proc)", "/proc/self/status", changed},
        {"holds less than its size (/sys)", "/sys/devices/system/cpu/online", changed},
        {"FIFO", fifo, [](Error const& error) { return error.has_own(FileRefusal::NotRegular); }},
        {"symbolic link", link,
         [](Error const& error) {
             auto code = error.find_code(ErrorDomain::Errno);
             return code && code->value == ELOOP;
         }},
    };
    auto repository = open();
    // Equal count-objects output before and after shows that no refused file added an object.
    auto objects_before = git(m_dir.path(), {"count-objects", "-v"});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_file_blob_uncompressed(repository.get(), c.file);
        ASSERT_TRUE(written.is_error());
        EXPECT_TRUE(c.expected(written.error())) << written.error().chain();
    }
    EXPECT_EQ(git(m_dir.path(), {"count-objects", "-v"}), objects_before);
    EXPECT_EQ(leftovers(m_dir.path() / ".git/objects"), std::vector<std::string>{});
}

// Each way a loose object can be damaged: every read of it fails, naming it, instead of
// spinning forever in libgit2's own reader or allocating what its header claims.
TEST_F(LooseObjectsTest, DamagedObjectsFailEveryReadNamingTheObject)
{
    // The intact commit file, from which the truncated cases take their prefixes.
    std::string const whole = testing::read_file(object_file(m_commit));
    // This body is 46 bytes, so a header claiming 900 holds less than it says and one claiming 3
    // holds more.
    std::string const body = "tree 0000000000000000000000000000000000000000\n";
    // 22 bytes that inflate to "blob 999999999999999\0hello\n".
    unsigned char const petabyte_claim[] = {0x78, 0x9c, 0x4b, 0xca, 0xc9, 0x4f, 0x52, 0xb0,
                                            0x44, 0x05, 0x0c, 0x19, 0xa9, 0x39, 0x39, 0xf9,
                                            0x5c, 0x00, 0x66, 0xae, 0x07, 0x35};
    // Strings with an embedded NUL are given their length explicitly, since construction from a
    // pointer alone would stop at the NUL. For example, "commit 900\0" is ten characters plus the
    // NUL, eleven in all.
    struct Case {
        char const* name;
        std::string bytes;
        char const* reason;
    } const cases[] = {
        {"cut to 10 bytes", whole.substr(0, 10), "file is truncated"},
        {"cut in half", whole.substr(0, whole.size() / 2), "file is truncated"},
        {"empty file", "", "file is truncated"},
        {"not zlib", "this is not a zlib stream at all", "zlib stream is corrupt"},
        {"size larger than content", deflated(std::string("commit 900\0", 11) + body),
         "holds less than its header says"},
        {"size smaller than content", deflated(std::string("commit 3\0", 9) + body),
         "holds more than its header says"},
        {"size smaller than a long content",
         deflated(std::string("commit 100\0", 11) + std::string(150, 'x')),
         "holds more than its header says"},
        {"unknown type", deflated(std::string("widget 3\0abc", 12)), "unknown object type"},
        {"header without size", deflated(std::string("commit\0abc", 10)), "header is not valid"},
        {"size of a petabyte in 22 bytes",
         std::string(reinterpret_cast<char const*>(petabyte_claim), sizeof petabyte_claim),
         "holds less than its header says"},
        {"size of 10 GB", deflated(std::string("blob 10737418240\0hello\n", 23)),
         "holds less than its header says"},
        {"size of 10 GB with a megabyte present",
         deflated(std::string("blob 10737418240\0", 17) + std::string(1 << 20, 'x')),
         "holds less than its header says"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same commit's file, so every read below targets damaged data.
        replace_object(m_commit, c.bytes);
        // The reads run in a separate process, so the address-space cap and any hang stay there.
        // The child's return value is its count of failures.
        auto outcome = testing::run_in_child(
            [&] {
                cap_address_space();
                auto repository = open();
                git_oid id;
                git_oid_fromstr(&id, m_commit.c_str());
                // The reason is matched as a substring of the whole error chain, so wrapping by
                // outer errors does not matter.
                std::string const expected = "object " + m_commit + " is damaged: " + c.reason;
                int failures = 0;
                auto expect_damaged = [&](auto const& result) {
                    if (result.is_ok()) {
                        ADD_FAILURE() << "read succeeded";
                        ++failures;
                    } else if (result.error().chain().find(expected) == std::string::npos) {
                        ADD_FAILURE() << result.error().chain();
                        ++failures;
                    }
                };
                // Reads by full id, by prefix and through the direct check must each fail on their
                // own.
                expect_damaged(lookup_commit(repository.get(), id));
                expect_damaged(revparse_single(repository.get(), m_commit.substr(0, 7)));
                expect_damaged(check_loose_object(repository.get(), id));
                git_odb* odb = nullptr;
                git_repository_odb(&odb, repository.get());
                size_t size = 0;
                git_object_t type = GIT_OBJECT_INVALID;
                // The raw header read returns a bare code with no message to inspect, so any
                // success counts as a failure.
                if (git_odb_read_header(&size, &type, odb, &id) == 0)
                    ++failures;
                git_odb_free(odb);
                return failures;
            },
            20);
        // A count of zero means every read path refused the object with the expected message.
        EXPECT_EQ(outcome, 0) << "no outcome means the read hung";
    }
}

} // namespace
} // namespace git_client
