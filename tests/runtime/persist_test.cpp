/*
 * Tests persist::Store, a document of nested maps holding text and booleans, addressed through map
 * handles from root(), put_map or child(), either in memory or backed by a JSON file. open_file
 * reads the file and moves content it cannot parse aside under a new name. flush writes only while
 * is_dirty is set, through a temporary file, so a writer killed at any moment leaves a readable
 * file. The StateDirectory fixture checks how the state and cache directories follow XDG variables
 * and HOME, and it saves and restores those variables around each test.
 */
#include "runtime/persist.h"

#include "tests/support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn_ui::persist {
namespace {

using git_client::testing::read_file;
using git_client::testing::TempDir;
using git_client::testing::write_file;
namespace fs = std::filesystem;

// Records a test failure when opening fails but still returns a usable in-memory store, so the
// caller keeps running instead of dereferencing an error.
std::shared_ptr<Store> open_ok(fs::path const& file)
{
    auto opened = Store::open_file(file);
    EXPECT_FALSE(opened.is_error()) << opened.error().chain();
    return opened.is_ok() ? opened.release_value() : Store::in_memory();
}

// Yields 0 when stat fails; an unchanged inode shows that flush did not put a new file in place.
ino_t inode_of(fs::path const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(StateDocument, MapsOfMapsWithTextAndBooleans)
{
    auto doc = Store::in_memory();
    auto settings = doc->put_map(doc->root(), "settings");
    ASSERT_OK(settings);
    ASSERT_OK(doc->put_text(settings.value(), "diff_layout", "split"));
    ASSERT_OK(doc->put_bool(settings.value(), "wrap_lines", true));

    auto layout = doc->get(settings.value(), "diff_layout");
    ASSERT_OK(layout);
    EXPECT_EQ(layout.value().as_text(), "split");
    // Typed accessors return nullopt on a kind mismatch rather than converting the value.
    EXPECT_EQ(layout.value().as_bool(), std::nullopt);
    auto wrap = doc->get(settings.value(), "wrap_lines");
    ASSERT_OK(wrap);
    EXPECT_EQ(wrap.value().as_bool(), true);
    auto missing = doc->get(settings.value(), "show_whitespace");
    ASSERT_OK(missing);
    EXPECT_EQ(missing.value().kind, ValueKind::Absent);
    auto map = doc->get(doc->root(), "settings");
    ASSERT_OK(map);
    ASSERT_TRUE(map.value().as_map());
    // The handle read back equals the one put_map returned.
    EXPECT_EQ(*map.value().as_map(), settings.value());

    // A new map replaces what was there, scalar or map, and starts empty.
    ASSERT_OK(doc->put_map(doc->root(), "settings"));
    // The earlier handle still resolves because the key again holds a map, but the new map is
    // empty.
    auto after = doc->get(settings.value(), "diff_layout");
    ASSERT_OK(after);
    EXPECT_EQ(after.value().kind, ValueKind::Absent);
    ASSERT_OK(doc->put_text(doc->root(), "settings", "scalar"));
    auto replaced = doc->put_map(doc->root(), "settings");
    ASSERT_OK(replaced);
    // Replacing a scalar also yields a fresh empty map.
    EXPECT_EQ(doc->get(replaced.value(), "anything").value().kind, ValueKind::Absent);
}

TEST(StateDocument, HandleToSomethingThatIsNoLongerAMapFails)
{
    auto doc = Store::in_memory();
    auto settings = doc->put_map(doc->root(), "settings").release_value();
    ASSERT_OK(doc->put_bool(doc->root(), "settings", false));
    // The handle now reaches a boolean, so reads and writes through it fail, and the message names
    // the key.
    auto read = doc->get(settings, "diff_layout");
    ASSERT_TRUE(read.is_error());
    EXPECT_NE(read.error().message().find("settings"), std::string::npos) << read.error().message();
    EXPECT_TRUE(doc->put_text(settings, "diff_layout", "split").is_error());
    // A handle built through keys that never existed fails rather than reading Absent.
    EXPECT_TRUE(doc->get(doc->root().child("absent").child("deeper"), "key").is_error());
}

TEST(StateDocument, SurvivesARestartAndWritesOnlyWhenChanged)
{
    TempDir dir;
    // The app directory does not exist yet; the successful flush below shows it gets created.
    fs::path file = dir.path() / "app" / "state.json";
    {
        auto doc = open_ok(file);
        EXPECT_FALSE(doc->is_dirty());
        ASSERT_OK(doc->flush());
        EXPECT_FALSE(fs::exists(file)) << "an unchanged document is not written";
        auto settings = doc->put_map(doc->root(), "settings").release_value();
        ASSERT_OK(doc->put_text(settings, "diff_layout", "split"));
        ASSERT_OK(doc->put_bool(settings, "syntax_highlight", false));
        // Non-ASCII text must survive the save and reload byte for byte.
        ASSERT_OK(doc->put_text(doc->root(), "name", "Zoë ✓"));
        EXPECT_TRUE(doc->is_dirty());
        ASSERT_OK(doc->flush());
        EXPECT_FALSE(doc->is_dirty());
    }
    auto doc = open_ok(file);
    auto settings = doc->get(doc->root(), "settings").value().as_map();
    ASSERT_TRUE(settings);
    EXPECT_EQ(doc->get(*settings, "diff_layout").value().as_text(), "split");
    EXPECT_EQ(doc->get(*settings, "syntax_highlight").value().as_bool(), false);
    EXPECT_EQ(doc->get(doc->root(), "name").value().as_text(), "Zoë ✓");

    // Writing the value it already holds changes nothing, so nothing is written.
    ino_t before = inode_of(file);
    ASSERT_OK(doc->put_text(*settings, "diff_layout", "split"));
    EXPECT_FALSE(doc->is_dirty());
    ASSERT_OK(doc->flush());
    EXPECT_EQ(inode_of(file), before);
}

TEST(StateDocument, KeepsValuesItDoesNotModel)
{
    TempDir dir;
    fs::path file = dir.path() / "state.json";
    write_file(
        file, R"({"count": 3, "list": [1, 2], "nothing": null, "settings": {"wrap_lines": true}})");
    auto doc = open_ok(file);
    EXPECT_EQ(doc->get(doc->root(), "count").value().kind, ValueKind::Other);
    EXPECT_EQ(doc->get(doc->root(), "list").value().kind, ValueKind::Other);
    EXPECT_EQ(doc->get(doc->root(), "nothing").value().kind, ValueKind::Other);
    ASSERT_OK(doc->put_bool(doc->root(), "flag", true));
    ASSERT_OK(doc->flush());
    std::string written = read_file(file);
    EXPECT_NE(written.find("\"count\": 3"), std::string::npos) << written;
    EXPECT_NE(written.find("\"wrap_lines\": true"), std::string::npos) << written;
}

// Valid JSON nested `depth` maps deep: {"a":{"a":…1…}}.
std::string nested_document(size_t depth)
{
    std::string text;
    // Each level adds `{"a":` (5 bytes) and one `}`, so depth 2 gives {"a":{"a":1}}, 13 bytes,
    // exactly depth * 6 + 1.
    text.reserve(depth * 6 + 1);
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text.append(depth, '}');
    return text;
}

TEST(StateDocument, CorruptFileIsKeptAsideAndReadsEmpty)
{
    struct Case {
        char const* name;
        std::string content;
    };
    // Deep nesting, garbage, an empty file, truncation and a non-object top level all count as
    // corrupt.
    Case const cases[] = {
        // Valid JSON, but writing it back would overflow the stack on every save.
        {"nested 100,000 deep", nested_document(100000)},
        {"lists nested 100,000 deep", std::string(100000, '[') + std::string(100000, ']')},
        {"garbage", "not json at all \x01\x02"},
        {"empty file", ""},
        {"truncated object", R"({"settings": {"diff_layout": "spl)"},
        {"list instead of map", "[1, 2, 3]"},
        {"bare text", "\"settings\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path file = dir.path() / "state.json";
        write_file(file, c.content);
        auto doc = open_ok(file);
        // Names where the corrupt content was moved; empty when the file opened cleanly.
        auto aside = doc->set_aside_file();
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->parent_path(), dir.path());
        EXPECT_TRUE(aside->filename().string().starts_with("state.json.corrupt-")) << *aside;
        EXPECT_EQ(read_file(*aside), c.content) << "the corrupt file is kept byte for byte";
        EXPECT_FALSE(fs::exists(file));
        // After a set-aside the document starts empty and the original path no longer exists.
        EXPECT_EQ(doc->get(doc->root(), "settings").value().kind, ValueKind::Absent);

        ASSERT_OK(doc->put_text(doc->root(), "key", "value"));
        ASSERT_OK(doc->flush());
        // The saved file reopens cleanly with the new key, and the set-aside copy stays as it was.
        auto reopened = open_ok(file);
        EXPECT_FALSE(reopened->set_aside_file());
        EXPECT_EQ(reopened->get(reopened->root(), "key").value().as_text(), "value");
        EXPECT_EQ(read_file(*aside), c.content);
    }
}

// A FIFO in the state file's place would block the start forever if it were read: it is
// treated as corrupt, moved aside as it is, and the document is saved as a regular file.
TEST(StateDocument, AFifoInPlaceOfTheFileIsMovedAside)
{
    TempDir dir;
    fs::path file = dir.path() / "state.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Opening runs in a child process so a hang cannot stall the test run; each failing check
    // returns its own code.
    auto outcome = git_client::testing::run_in_child(
        [&] {
            auto doc = open_ok(file);
            auto aside = doc->set_aside_file();
            // The aside entry must still be the FIFO itself, moved rather than read and copied.
            if (!aside || !fs::is_fifo(*aside) || fs::exists(file))
                return 1;
            if (doc->put_text(doc->root(), "key", "value").is_error() || doc->flush().is_error())
                return 2;
            return 0;
        },
        20);
    EXPECT_EQ(outcome, 0) << "no outcome means opening the document hung";
    ASSERT_TRUE(fs::is_regular_file(file));
    auto reopened = open_ok(file);
    EXPECT_FALSE(reopened->set_aside_file());
    EXPECT_EQ(reopened->get(reopened->root(), "key").value().as_text(), "value");
}

TEST(StateDocument, SecondCorruptFileDoesNotReplaceTheFirst)
{
    TempDir dir;
    fs::path file = dir.path() / "state.json";
    write_file(file, "first");
    // Two set-asides from the same path must get distinct names so the first is kept.
    auto first = open_ok(file)->set_aside_file();
    write_file(file, "second");
    auto second = open_ok(file)->set_aside_file();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_file(*first), "first");
    EXPECT_EQ(read_file(*second), "second");
}

TEST(StateDocument, UnreadableFileFailsToOpen)
{
    TempDir dir;
    fs::path file = dir.path() / "state.json";
    // A directory in the file's place cannot be read at all; unlike corrupt content, opening fails
    // and nothing is moved.
    fs::create_directories(file);
    auto opened = Store::open_file(file);
    ASSERT_TRUE(opened.is_error());
    EXPECT_NE(opened.error().chain().find(file.string()), std::string::npos)
        << opened.error().chain();
    EXPECT_TRUE(fs::is_directory(file)) << "nothing is moved or replaced";
}

TEST(StateDocument, FailedWriteStaysDirtyAndLeavesNoTemporaryFile)
{
    TempDir dir;
    fs::path file = dir.path() / "state.json";
    auto doc = open_ok(file);
    ASSERT_OK(doc->put_text(doc->root(), "key", "one"));
    // A non-empty directory in the file's place cannot be replaced by the new version.
    fs::create_directories(file / "occupied");
    auto flushed = doc->flush();
    ASSERT_TRUE(flushed.is_error());
    EXPECT_NE(flushed.error().chain().find(file.string()), std::string::npos)
        << flushed.error().chain();
    EXPECT_TRUE(doc->is_dirty());
    EXPECT_TRUE(fs::is_directory(file / "occupied"));
    // The failed write must not leave its temporary file behind.
    for (auto const& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("state.json.tmp-"))
            << entry.path();

    // With the obstacle gone the document is still dirty, so the next flush writes the retained
    // value.
    fs::remove_all(file);
    ASSERT_OK(doc->flush());
    EXPECT_FALSE(doc->is_dirty());
    EXPECT_NE(read_file(file).find("\"one\""), std::string::npos);
}

// A writer killed at an arbitrary moment, over and over, never leaves a file that fails to
// read, and the file always holds one of the versions that writer completed or started.
TEST(StateDocument, SurvivesAWriterKilledMidWrite)
{
    TempDir dir;
    fs::path file = dir.path() / "state.json";
    // 64 KiB of padding makes each save long enough that the kill is likely to land inside one.
    std::string padding(64 * 1024, 'x');
    for (int round = 0; round < 6; ++round) {
        // The child signals through this pipe after its third completed flush, so the file then
        // holds at least counter 3.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The forked writer leaves only through _exit: 3 if it cannot open the file, 4 if a flush
        // fails, so neither the parent's gtest state nor its exit handlers run twice.
        if (child == 0) {
            ::close(ready[0]);
            auto opened = Store::open_file(file);
            if (opened.is_error())
                ::_exit(3);
            auto doc = opened.release_value();
            for (long counter = 1;; ++counter) {
                (void)doc->put_text(doc->root(), "padding", padding + std::to_string(counter));
                (void)doc->put_text(doc->root(), "counter", std::to_string(counter));
                if (doc->flush().is_error())
                    ::_exit(4);
                // Signals only once; later iterations keep saving until the kill.
                if (counter == 3)
                    (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer never got going";
        ::close(ready[0]);
        // Let it run into the middle of some later write, wherever that is.
        ::usleep(static_cast<useconds_t>(1000 + round * 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A normal exit would mean open or flush failed in the writer, not that it was
        // interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << status;

        auto doc = open_ok(file);
        EXPECT_FALSE(doc->set_aside_file()) << "round " << round << ": the file was corrupt";
        auto counter = doc->get(doc->root(), "counter").value().as_text();
        ASSERT_TRUE(counter) << "round " << round;
        // The counter is at least 3, and the padding carries the same counter, so both keys come
        // from one version, never mixed.
        EXPECT_GE(std::atol(counter->c_str()), 3);
        EXPECT_EQ(doc->get(doc->root(), "padding").value().as_text(), padding + *counter);
    }
    // Temporary files of the killed writers are cleaned up by the next open.
    for (auto const& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("state.json.tmp-"))
            << entry.path();
}

// Fixture that saves HOME, XDG_STATE_HOME and XDG_CACHE_HOME before each test and restores them
// after, unsetting any that were absent.
class StateDirectory : public ::testing::Test {
  protected:
    void SetUp() override
    {
        save("HOME", m_home);
        save("XDG_STATE_HOME", m_state_home);
        save("XDG_CACHE_HOME", m_cache_home);
    }
    void TearDown() override
    {
        restore("HOME", m_home);
        restore("XDG_STATE_HOME", m_state_home);
        restore("XDG_CACHE_HOME", m_cache_home);
    }

  private:
    static void save(char const* name, std::optional<std::string>& slot)
    {
        // The slot stays empty when the variable is unset, so restore unsets it again.
        if (char const* value = std::getenv(name))
            slot = value;
    }
    static void restore(char const* name, std::optional<std::string> const& slot)
    {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> m_home;
    std::optional<std::string> m_state_home;
    std::optional<std::string> m_cache_home;
};

TEST_F(StateDirectory, FollowsItsXdgVariableOrTheHomeDirectory)
{
    struct Kind {
        char const* name;
        // Points at state_directory or cache_directory so one loop checks both.
        git_client::Result<fs::path> (*directory)(std::string_view);
        char const* variable;
        char const* below_home;
    };
    Kind const kinds[] = {
        {"state", state_directory, "XDG_STATE_HOME", "/home/someone/.local/state/dev.example.App"},
        {"caches", cache_directory, "XDG_CACHE_HOME", "/home/someone/.cache/dev.example.App"},
    };
    for (auto const& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ::setenv("HOME", "/home/someone", 1);
        ::setenv("XDG_STATE_HOME", "/var/state", 1);
        ::setenv("XDG_CACHE_HOME", "/var/cache", 1);
        // An absolute variable is used as the base, with the app name appended.
        EXPECT_EQ(kind.directory("dev.example.App").value(),
                  fs::path(std::getenv(kind.variable)) / "dev.example.App");
        // A relative variable is ignored, as the base directory rules say.
        ::setenv(kind.variable, "relative/dir", 1);
        EXPECT_EQ(kind.directory("dev.example.App").value(), fs::path(kind.below_home));
        ::unsetenv(kind.variable);
        EXPECT_EQ(kind.directory("dev.example.App").value(), fs::path(kind.below_home));

        // Empty, dot, dot-dot, names containing a slash and absolute names are all rejected as app
        // names.
        for (char const* bad : {"", ".", "..", "a/b", "/abs"})
            EXPECT_TRUE(kind.directory(bad).is_error()) << '"' << bad << '"';
    }
}

TEST_F(StateDirectory, OpenCreatesTheDocumentInTheStateDirectory)
{
    TempDir dir;
    ::setenv("XDG_STATE_HOME", dir.str().c_str(), 1);
    auto doc = open("dev.example.App");
    ASSERT_OK(doc);
    ASSERT_OK(doc.value()->put_bool(doc.value()->root(), "seen", true));
    ASSERT_OK(doc.value()->flush());
    // open places the document at the state directory, then the app name, then state.json.
    EXPECT_EQ(doc.value()->file(), dir.path() / "dev.example.App" / "state.json");
    EXPECT_TRUE(fs::exists(dir.path() / "dev.example.App" / "state.json"));
}

} // namespace
} // namespace zarn_ui::persist
