#include "git/index_writer.h"

#include "diff/line_selection.h"
#include "git/branch_ops.h"
#include "git/discard_ops.h"
#include "git/line_ops.h"
#include "git/remote_ops.h"
#include "git/repository.h"
#include "git/snapshot.h"
#include "git/staging_ops.h"
#include "git/stash_ops.h"
#include "tests/git/repository_test.h"
#include "tests/support/shown_hunk.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::hunk_as_shown;
using testing::numbered_lines;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<SelectedLine> lines(std::string_view text)
{
    return parse_line_selection(text).release_value();
}

// Every operation that writes the index, each on a repository of its own.
struct IndexWrite {
    char const* name;
    std::function<Result<void>(std::string const& repo)> run;
    // libgit2 applies a stash only onto an index without staged changes.
    bool needs_clean_index = false;
    // Run after the racy change is made, before the operation; writes no index.
    std::function<void(fs::path const& repo)> prepare = nullptr;
};

// An "origin" one commit ahead of the repository, adding a file the repository lacks, so that
// a pull fast-forwards and checks out.
void make_origin_ahead(fs::path const& repo)
{
    fs::path const server = repo.string() + "-origin.git";
    fs::path const other = repo.string() + "-other";
    git(repo, {"init", "-q", "--bare", server.string()});
    git(repo, {"remote", "add", "origin", server.string()});
    git(repo, {"push", "-q", "-u", "origin", "HEAD:refs/heads/main"});
    git(repo, {"clone", "-q", "-b", "main", server.string(), other.string()});
    write_file(other / "new.txt", "new\n");
    git(other, {"add", "new.txt"});
    git(other, {"-c", "user.name=Other", "-c", "user.email=other@example.com", "commit", "-q", "-m",
                "ahead"});
    git(other, {"push", "-q", "origin", "HEAD:refs/heads/main"});
}

std::vector<IndexWrite> index_writes()
{
    return {
        {"nothing written (control)", [](std::string const&) { return Result<void>(); }},
        {"stage file", [](std::string const& r) { return stage_file(r, "other.txt"); }},
        {"unstage file", [](std::string const& r) { return unstage_file(r, "staged.txt"); }},
        {"stage hunk",
         [](std::string const& r) {
             return stage_hunk(r, "other.txt", hunk_as_shown(r, "other.txt", 0), HunkTarget::Stage);
         }},
        {"unstage hunk",
         [](std::string const& r) {
             return stage_hunk(r, "staged.txt", hunk_as_shown(r, "staged.txt", 0, DiffSide::Staged),
                               HunkTarget::Unstage);
         }},
        {"discard file", [](std::string const& r) { return discard_file(r, "other.txt"); }},
        {"discard hunk",
         [](std::string const& r) {
             return discard_hunk(r, "other.txt", hunk_as_shown(r, "other.txt", 0));
         }},
        {"stage lines",
         [](std::string const& r) { return stage_lines(r, "other.txt", lines("-1,+1")); }},
        {"unstage lines",
         [](std::string const& r) { return unstage_lines(r, "staged.txt", lines("-6,+6")); }},
        {"discard lines",
         [](std::string const& r) { return discard_lines(r, "other.txt", lines("-1,+1")); }},
        {"stage all", [](std::string const& r) { return stage_all(r); }},
        {"unstage all", [](std::string const& r) { return unstage_all(r); }},
        {"create and check out a branch",
         [](std::string const& r) {
             return create_branch(r, "topic", std::nullopt, CheckOut::Yes);
         }},
        {"check out a branch", [](std::string const& r) { return checkout_branch(r, "side"); }},
        {"apply a stash", [](std::string const& r) { return stash_apply(r, 0); }, true},
        {"pull (fast-forward)", [](std::string const& r) { return pull(r, std::nullopt); }, false,
         make_origin_ahead},
        {"save a stash",
         [](std::string const& r) -> Result<void> {
             auto saved = stash_save(r, "racy");
             if (saved.is_error())
                 return saved.release_error();
             return {};
         }},
    };
}

std::time_t now_seconds()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

void sleep_into_next_second()
{
    auto const now = std::chrono::system_clock::now();
    auto const next = std::chrono::ceil<std::chrono::seconds>(now);
    std::this_thread::sleep_until(next + std::chrono::milliseconds(20));
}

int64_t mtime_seconds(fs::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

class IndexIntegrityTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::isolate_git_configuration(); }

    // A repository with something for every operation to act on: an unstaged change in
    // other.txt, a staged one in staged.txt and a stash of stash.txt.
    fs::path make_repository(std::string const& name)
    {
        fs::path const repo = m_dir.path() / name;
        testing::init_repository(repo);
        write_file(repo / "keep.txt", "keep\n");
        write_file(repo / "other.txt", numbered_lines());
        write_file(repo / "staged.txt", numbered_lines());
        write_file(repo / "stash.txt", "stash\n");
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", "base"});
        git(repo, {"tag", "base"});
        write_file(repo / "stash.txt", "stashed\n");
        git(repo, {"stash", "push", "-q"});
        write_file(repo / "other.txt", numbered_lines({0, 15}));
        write_file(repo / "staged.txt", numbered_lines({5}));
        git(repo, {"add", "staged.txt"});
        return repo;
    }

    TempDir m_dir;
};

// A file changed in the same second as the index was written, to the same size, is "racily
// clean": only its content tells the change. No index write of ours may make git trust its
// stat afterwards, or the change vanishes from "git status", "git stash" and "git commit -a".
TEST_F(IndexIntegrityTest, NoIndexWriteHidesARacilyCleanChange)
{
    auto const writes = index_writes();
    std::vector<fs::path> repos;
    for (size_t i = 0; i < writes.size(); ++i) {
        repos.push_back(make_repository("r" + std::to_string(i)));
        if (writes[i].needs_clean_index)
            git(repos.back(), {"reset", "-q"});
    }

    // keep.txt is committed as "aaaa" and then becomes "bbbb", all within one second, so that
    // the index entry's times match the file's in whole seconds; write_file rewrites in place,
    // keeping the inode as an editor saving into the file does.
    for (fs::path const& repo : repos) {
        bool same_second = false;
        for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
            std::time_t const started = now_seconds();
            write_file(repo / "keep.txt", "aaaa\n");
            git(repo, {"add", "keep.txt"});
            git(repo, {"commit", "-q", "--allow-empty", "-m", "racy", "--", "keep.txt"});
            write_file(repo / "keep.txt", "bbbb\n");
            same_second = now_seconds() == started;
        }
        ASSERT_TRUE(same_second) << "could not commit and change keep.txt within one second";
        ASSERT_EQ(mtime_seconds(repo / "keep.txt"), mtime_seconds(repo / ".git" / "index"));
        git(repo, {"branch", "-f", "side"});
    }

    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].prepare)
            writes[i].prepare(repos[i]);
    }

    // Every operation writes the index in a later second, when git would trust the entry.
    sleep_into_next_second();
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(writes[i].name);
        std::string const repo = repos[i].string();
        ASSERT_OK(writes[i].run(repo));
        std::string const porcelain = git(repos[i], {"status", "--porcelain", "--", "keep.txt"});
        if (std::string_view(writes[i].name) == "save a stash") {
            // The change went into the stash, whole.
            EXPECT_EQ(porcelain, "");
            EXPECT_NE(git(repos[i], {"stash", "show", "-p", "stash@{0}"}).find("+bbbb"),
                      std::string::npos);
            continue;
        }
        // git reads keep.txt by content: a trusted stat would make it take the index's
        // "aaaa" for the working tree's content.
        EXPECT_NE(porcelain.find("keep.txt"), std::string::npos) << porcelain;
        EXPECT_NE(git(repos[i], {"diff", "HEAD", "--", "keep.txt"}).find("+bbbb"),
                  std::string::npos)
            << "the working-tree change is hidden";
        // And git will not check out a commit that differs there over the change.
        auto checkout = testing::run_command({"git", "checkout", "-q", "base"}, repos[i]);
        EXPECT_NE(checkout.status, 0) << "git checkout overwrote the change";
        EXPECT_EQ(read_file(repos[i] / "keep.txt"), "bbbb\n");
    }
}

// The smudge itself: only a racy entry whose file differs loses its size; an unchanged racy
// file and an old entry keep theirs, so git keeps trusting what it may trust.
TEST_F(IndexIntegrityTest, OnlyRacyEntriesWhoseFileDiffersAreSmudged)
{
    fs::path const repo = make_repository("r");
    bool same_second = false;
    for (int attempt = 0; attempt < 3 && !same_second; ++attempt) {
        sleep_into_next_second();
        std::time_t const started = now_seconds();
        write_file(repo / "keep.txt", "aaaa\n");
        write_file(repo / "same.txt", "same\n");
        git(repo, {"add", "keep.txt", "same.txt"});
        write_file(repo / "keep.txt", "bbbb\n");
        same_second = now_seconds() == started;
    }
    ASSERT_TRUE(same_second);

    auto opened = open_repository(repo.string());
    ASSERT_OK(opened);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, opened.value().get()), 0);
    IndexPtr index(raw);
    auto smudged = smudge_racy_entries(opened.value().get(), index.get());
    ASSERT_OK(smudged);
    EXPECT_EQ(smudged.value(), 1u);
    auto size_of = [&](char const* path) {
        git_index_entry const* entry = git_index_get_bypath(index.get(), path, 0);
        return entry ? entry->file_size : uint32_t(-1);
    };
    EXPECT_EQ(size_of("keep.txt"), 0u);
    EXPECT_EQ(size_of("same.txt"), 5u);
    EXPECT_EQ(size_of("other.txt"), uint32_t(numbered_lines().size()));
}

} // namespace
} // namespace git_client
