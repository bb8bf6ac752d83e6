// labels: git
// Taking a discard back in the window: the status line after a discard says what went and how
// to get it back, Ctrl+Z restores the last discard (pressed again, the one before), and refuses
// with nothing written when a file changed since. The git CLI judges.

#include "ui/git_client_app.h"

#include "actions/payload.h"
#include "runtime/actions_automation.h"

#include "tests/support/read_only_folder.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;
using testing::git;
using testing::read_file;
using testing::ReadOnlyFolder;
using testing::TempDir;
using testing::write_file;

// Bytes no text filter would leave alone: NUL, CR LF, a lone CR and bytes that are not UTF-8.
std::string const binary_bytes = std::string("\x00\x01\r\n\xff\xfe\rend", 11);

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// The exact status text a successful discard must show; "the changes to a.txt" gives "Discarded
// the changes to a.txt" followed by the fixed undo hint.
std::string taking_back(std::string const& what)
{
    return "Discarded " + what + " \xe2\x80\x94 Ctrl+Z or \"Undo last discard\" brings it back";
}

class DiscardUndoTest : public testing::RepositoryWindowTest {
  protected:
    // Commits a.txt and h.txt as the base, then leaves both modified. Each test starts with two
    // unstaged files: a.txt replaced wholesale by bytes that must survive a round trip unchanged,
    // and h.txt carrying two separate hunks.
    void SetUp() override
    {
        testing::init_repository(repo());
        write_file(repo() / "a.txt", "a base\n");
        write_file(repo() / "h.txt", numbered_lines(30));
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "base"});
        write_file(repo() / "a.txt", binary_bytes);
        // Two hunks, far enough apart: line 2 and line 29 changed.
        write_file(repo() / "h.txt", changed_h());
    }

    static std::string changed_h()
    {
        std::string text = numbered_lines(30);
        text.replace(text.find("line 2\n"), 7, "line two\n");
        text.replace(text.find("line 29\n"), 8, "line twenty-nine\n");
        return text;
    }

    // Selects by index in the current snapshot, then renders so the hunk and discard nodes pressed
    // next exist. An unknown path only records a non-fatal failure and selects nothing, so the
    // later checks fail on their own.
    static void select_unstaged(AppWindow& window, std::string_view path)
    {
        auto const& list = window.state().snapshot.unstaged;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].path == path) {
                window.app().run_command(
                    Command::on_change(CommandId::SelectChange, {ChangeArea::Unstaged, i}));
                window.harness.render();
                return;
            }
        }
        ADD_FAILURE() << path << " is not listed as unstaged";
    }

    // The tests carry out every discard with two presses of the same node, and each press must be
    // accepted.
    static void press_twice(AppWindow& window, std::string_view node)
    {
        EXPECT_TRUE(window.press(node)) << node;
        EXPECT_TRUE(window.press(node)) << node;
    }

    static void ctrl_z(AppWindow& window) { window.character(U'z', {.ctrl = true}); }

    // One reflog subject per stored discard, newest first, as the expected output in the first
    // test shows.
    std::string entries() const
    {
        return git(repo(), {"log", "-g", "--format=%gs", "refs/git-client/discarded"});
    }
};

TEST_F(DiscardUndoTest, CtrlZTakesBackTheLastDiscardThenTheOneBefore)
{
    AppWindow window = open_window();
    select_unstaged(window, "a.txt");
    press_twice(window, "git.discard-file");
    EXPECT_EQ(read_file(repo() / "a.txt"), "a base\n");
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_EQ(window.state().status_text, taking_back("the changes to a.txt"));

    select_unstaged(window, "h.txt");
    press_twice(window, "git.hunk:1:Discard");
    std::string hunk_discarded = changed_h();
    hunk_discarded.replace(hunk_discarded.find("line twenty-nine\n"), 17, "line 29\n");
    EXPECT_EQ(read_file(repo() / "h.txt"), hunk_discarded);
    EXPECT_EQ(window.state().status_text, taking_back("hunk 2 of h.txt"));
    EXPECT_EQ(entries(), "discarded hunk 2 of h.txt\ndiscarded a.txt\n");

    ctrl_z(window);
    EXPECT_EQ(read_file(repo() / "h.txt"), changed_h());
    EXPECT_EQ(read_file(repo() / "a.txt"), "a base\n") << "one discard at a time";
    EXPECT_EQ(window.state().status_text, "Restored hunk 2 of h.txt");
    // Only h.txt is unstaged again, since a.txt is still discarded.
    EXPECT_EQ(window.state().snapshot.unstaged.size(), 1u) << "the window reloaded";

    ctrl_z(window);
    EXPECT_EQ(read_file(repo() / "a.txt"), binary_bytes);
    EXPECT_EQ(window.state().status_text, "Restored a.txt");
    EXPECT_EQ(window.state().snapshot.unstaged.size(), 2u);
    // Taking back the last stored discard leaves no ref under refs/git-client/ at all.
    EXPECT_EQ(git(repo(), {"for-each-ref", "refs/git-client/"}), "") << "no entry is left";

    // With nothing stored, Ctrl+Z reports an error and touches no file.
    ctrl_z(window);
    EXPECT_EQ(window.state().status_message, "there is no discard to undo");
    EXPECT_EQ(read_file(repo() / "a.txt"), binary_bytes);
}

TEST_F(DiscardUndoTest, CtrlZRefusesNamingTheFileThatChangedSinceAndWritesNothing)
{
    AppWindow window = open_window();
    select_unstaged(window, "h.txt");
    press_twice(window, "git.hunk:0:Discard");
    ASSERT_EQ(entries(), "discarded hunk 1 of h.txt\n");
    // An editor saves the file after the discard.
    std::string const edited = numbered_lines(31);
    write_file(repo() / "h.txt", edited);

    ctrl_z(window);
    ASSERT_TRUE(window.state().status_message);
    EXPECT_EQ(*window.state().status_message,
              "h.txt changed since it was discarded; nothing was restored");
    EXPECT_EQ(window.state().status_text, *window.state().status_message);
    EXPECT_EQ(read_file(repo() / "h.txt"), edited);
    EXPECT_EQ(entries(), "discarded hunk 1 of h.txt\n") << "the entry stays for later";

    // Put back as the discard left it, the undo goes through.
    std::string left = changed_h();
    left.replace(left.find("line two\n"), 9, "line 2\n");
    write_file(repo() / "h.txt", left);
    ctrl_z(window);
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_EQ(read_file(repo() / "h.txt"), changed_h());
}

// A discard that cannot store what it replaces goes no further, and the status line (and an
// automation caller) hears why from the object store itself, not only that nothing went.
TEST_F(DiscardUndoTest, ADiscardThatCannotBeStoredShowsTheWholeReason)
{
    AppWindow window = open_window();
    select_unstaged(window, "a.txt");
    {
        // The object store stays read-only only inside this block, so the discard cannot write the
        // copy it would need to undo itself.
        ReadOnlyFolder const objects(repo() / ".git" / "objects");
        press_twice(window, "git.discard-file");
        ASSERT_TRUE(window.state().status_message);
        std::string const shown = *window.state().status_message;
        // rfind with position 0 equals 0 only when the message starts with that text.
        EXPECT_EQ(shown.rfind("nothing was discarded", 0), 0u) << shown;
        EXPECT_NE(shown.find("Permission denied"), std::string::npos) << shown;
        EXPECT_EQ(window.state().status_text, shown);

        // The same refusal must reach an automation caller running an encoded DiscardFile, here
        // for h.txt, as a Failed result.
        auto const automated = window.app().execute_operation(
            zarn_actions::OperationType::Repository, "git_client.operation",
            encode_operation(DiscardFile{"h.txt"}).value().json);
        auto const* failed = std::get_if<zarn_actions::Failed>(&automated);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message.rfind("nothing was discarded", 0), 0u) << failed->message;
        EXPECT_NE(failed->message.find("Permission denied"), std::string::npos) << failed->message;
    }
    // After the block both files keep their changes and no undo entry was written.
    EXPECT_EQ(read_file(repo() / "a.txt"), binary_bytes);
    EXPECT_EQ(read_file(repo() / "h.txt"), changed_h());
    EXPECT_EQ(git(repo(), {"for-each-ref", "refs/git-client/"}), "");
}

TEST_F(DiscardUndoTest, CtrlZIsNoUndoWhileTypingOrWithOtherModifiers)
{
    AppWindow window = open_window();
    select_unstaged(window, "a.txt");
    press_twice(window, "git.discard-file");
    // Ctrl+Z with Shift or Alt added must not undo.
    window.character(U'z', {.shift = true, .ctrl = true});
    window.character(U'z', {.ctrl = true, .alt = true});
    // With the commit input focused, the Ctrl+Z below must not undo either; the checks after it
    // show a.txt still discarded and the entry kept.
    window.app().run_command(Command::simple(CommandId::FocusCommitInput));
    ctrl_z(window);
    EXPECT_EQ(read_file(repo() / "a.txt"), "a base\n");
    EXPECT_EQ(entries(), "discarded a.txt\n");
}

} // namespace
} // namespace git_client
