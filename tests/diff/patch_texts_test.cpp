/*
 * Builds a small repository whose working copy differs from its last commit in several ways. It
 * then checks that collect_patch_texts turns a libgit2 index-to-workdir diff into one unified diff
 * text per file, keyed by path. SetUp makes the changes, and collect opens the repository afresh,
 * takes the diff and hands it over.
 */
#include "diff/patch_texts.h"

#include "git2/git2.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;

class CollectPatchTexts : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(m_dir.path());
        write_file(m_dir.path() / "a.txt", "one\ntwo\nthree\n");
        write_file(m_dir.path() / "bin.dat", std::string("\0\1\2\3", 4));
        write_file(m_dir.path() / "gone.txt", "bye\n");
        write_file(m_dir.path() / "latin.txt", "plain\n");
        git(m_dir.path(), {"add", "."});
        git(m_dir.path(), {"commit", "-q", "-m", "first"});

        // The edited a.txt has no final newline, so its hunk must end with git's no-newline
        // marker. The other writes give a binary change, a deletion, content that is not UTF-8 and
        // an untracked file whose name is not UTF-8.
        write_file(m_dir.path() / "a.txt", "one\nTWO\nthree");
        write_file(m_dir.path() / "bin.dat", std::string("\0\1\2\4", 4));
        std::filesystem::remove(m_dir.path() / "gone.txt");
        write_file(m_dir.path() / "latin.txt", "caf\xe9\n");
        write_file(m_dir.path() / "new\xff.txt", "untracked\n");
    }

    std::map<std::string, std::string> collect()
    {
        git_repository* raw = nullptr;
        EXPECT_EQ(git_repository_open(&raw, m_dir.str().c_str()), 0);
        RepositoryPtr repository(raw);
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        // These flags put untracked files into the diff; the test then checks that they still
        // yield no text.
        options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
        git_diff* diff_raw = nullptr;
        EXPECT_EQ(git_diff_index_to_workdir(&diff_raw, repository.get(), nullptr, &options), 0);
        DiffPtr diff(diff_raw);
        return collect_patch_texts(diff.get());
    }

    TempDir m_dir;
};

// Drops everything before the first hunk header, such as the index line with its object ids, so
// hunks can be compared exactly. "diff ...\nindex ...\n@@ -1 +1 @@\n-x\n" gives "@@ -1 +1
// @@\n-x\n". Text with no hunk gives an empty string.
std::string from_first_hunk(std::string const& text)
{
    auto at = text.find("\n@@");
    return at == std::string::npos ? std::string() : text.substr(at + 1);
}

TEST_F(CollectPatchTexts, OneUnifiedDiffPerFile)
{
    auto texts = collect();
    // The untracked file has no content requested, so no text.
    EXPECT_EQ(texts.size(), 4u);
    // Looked up under the name with its bad byte replaced; no such key may exist.
    EXPECT_FALSE(texts.count("new\xEF\xBF\xBD.txt"));

    auto const& a = texts["a.txt"];
    EXPECT_TRUE(a.starts_with("diff --git a/a.txt b/a.txt\nindex ")) << a;
    EXPECT_EQ(from_first_hunk(a), "@@ -1,3 +1,3 @@\n"
                                  " one\n"
                                  "-two\n"
                                  "-three\n"
                                  "+TWO\n"
                                  "+three\n"
                                  "\\ No newline at end of file\n");

    auto const& bin = texts["bin.dat"];
    EXPECT_NE(bin.find("\nBinary files a/bin.dat and b/bin.dat differ\n"), std::string::npos)
        << bin;

    auto const& gone = texts["gone.txt"];
    EXPECT_NE(gone.find("\ndeleted file mode 100644\n"), std::string::npos) << gone;
    EXPECT_TRUE(gone.ends_with("@@ -1 +0,0 @@\n-bye\n")) << gone;

    // Content that is not UTF-8 keeps its line, with the bad byte replaced.
    EXPECT_TRUE(texts["latin.txt"].ends_with("-plain\n+caf\xEF\xBF\xBD\n")) << texts["latin.txt"];
}

TEST_F(CollectPatchTexts, NullDiffGivesNothing)
{
    EXPECT_TRUE(collect_patch_texts(nullptr).empty());
}

} // namespace
} // namespace git_client
