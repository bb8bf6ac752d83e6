/*
 * Tests check_dispatched_operation, which takes a class byte, a kind and JSON and returns
 * NotHandled, Refused or a CheckedOperation that says where its target sits in the snapshot. The
 * cases fix the order of the checks: kind, class, busy state, decoding, snapshot lookup, and then
 * the need for a real repository. Each refusal carries a fixed message. It also tests
 * check_remote_start, which picks out the remote operations that need lifecycle dispatch,
 * is_blank's treatment of Unicode white space, and path lookup by exact bytes.
 */
#include "actions/operation_checks.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace git_client;

namespace {

// "both.txt" is at index 1 of both the unstaged and the untracked list, so the cases can show
// which list a lookup prefers. The two commits let an id find index 1.
RepositorySnapshot small_snapshot()
{
    RepositorySnapshot snapshot;
    snapshot.staged = {FileEntry{.path = "s.txt", .area = ChangeArea::Staged, .raw_path = "s.txt"}};
    snapshot.unstaged = {FileEntry{.path = "u.txt", .raw_path = "u.txt"},
                         FileEntry{.path = "both.txt", .raw_path = "both.txt"}};
    snapshot.untracked = {
        FileEntry{.path = "new.txt", .area = ChangeArea::Untracked, .raw_path = "new.txt"},
        FileEntry{.path = "both.txt", .area = ChangeArea::Untracked, .raw_path = "both.txt"}};
    snapshot.commits = {CommitEntry{.id = "aaaa"}, CommitEntry{.id = "bbbb"}};
    return snapshot;
}

// Takes away the only staged file, for the commit case that must fail because nothing is staged.
RepositorySnapshot without_staged()
{
    auto snapshot = small_snapshot();
    snapshot.staged.clear();
    return snapshot;
}

using Outcome = std::variant<NotHandled, Refused, CheckedOperation>;

// The defaults describe the usual case: a repository path is present, no remote operation is
// running, the kind is "git_client.operation" and the snapshot is small_snapshot(). class_byte is
// cast to OperationType as it stands, so 0 and 3 can be tried.
struct DispatchCase {
    std::string name;
    uint8_t class_byte;
    std::string json;
    Outcome expected;
    bool has_repository_path = true;
    bool remote_running = false;
    std::string kind = "git_client.operation";
    RepositorySnapshot snapshot = small_snapshot();
};

// The expected result for an operation that names a file: the file's area and its index in that
// area's list, with the third member, which OpenCommit fills with a commit index, left empty.
CheckedOperation at(GitClientOperation operation, ChangeArea area, size_t index)
{
    return {std::move(operation), ChangeSelection{area, index}, std::nullopt};
}

// The expected result for an operation whose target is not looked up in the snapshot.
CheckedOperation just(GitClientOperation operation)
{
    return {std::move(operation), std::nullopt, std::nullopt};
}

// Turns an outcome into words for the failure message, since the variant itself has no printer
// here.
std::string describe(Outcome const& outcome)
{
    if (std::holds_alternative<NotHandled>(outcome))
        return "not handled";
    if (auto const* refused = std::get_if<Refused>(&outcome))
        return "refused: " + refused->message;
    return "accepted: " +
           std::string(operation_name(std::get<CheckedOperation>(outcome).operation));
}

// Each instance runs once for each DispatchCase, and CaseName turns the case's name into the
// test's name.
class DispatchedOperation : public ::testing::TestWithParam<DispatchCase> {};

// Class 1 accepts commands and class 2 navigation, while 0 and 3 get the same mismatch message.
// The busy refusal comes before decoding, so invalid JSON in class 1 still reports "busy!", but
// navigation passes while busy. Area names and commit ids must match exactly. Staging prefers the
// unstaged entry to the untracked one. Lookup refusals come before the refusals for a missing
// repository path, and a blank branch name before the missing path. A commit message is kept as
// sent, the blank check counts a no-break space, and "nothing staged" beats a blank message.
// Checkout is not checked against the branch list.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchedOperation,
    ::testing::Values(
        DispatchCase{"OtherKindIsNotOurs", 1, R"("StageAll")", NotHandled{}, true, false,
                     "git_client.action"},
        DispatchCase{"NavigationAccepted", 2, R"("ShowHistory")", just(ShowHistory{})},
        DispatchCase{"NavigationAsCommandRefused", 1, R"("ShowHistory")",
                     Refused{"operation kind does not match Git operation"}},
        DispatchCase{"CommandAsNavigationRefused", 2, R"("StageAll")",
                     Refused{"operation kind does not match Git operation"}},
        DispatchCase{"UnknownClassRefused", 3, R"("ShowChanges")",
                     Refused{"operation kind does not match Git operation"}},
        DispatchCase{"ZeroClassRefused", 0, R"("StageAll")",
                     Refused{"operation kind does not match Git operation"}},
        DispatchCase{"BusyBeforeDecoding", 1, "not json", Refused{"busy!"}, true, true},
        DispatchCase{"NavigationWhileBusy", 2, R"("ShowBranches")", just(ShowBranches{}), true,
                     true},
        DispatchCase{"UndecodableRefusedWithReason", 2, R"("Nope")",
                     Refused{R"(unknown variant "Nope")"}},
        DispatchCase{"OpenChangeFindsTheList", 2,
                     R"({"OpenChange":{"area":"untracked","path":"both.txt"}})",
                     at(OpenChange{"untracked", "both.txt"}, ChangeArea::Untracked, 1)},
        DispatchCase{"OpenChangeAreaIsExact", 2,
                     R"({"OpenChange":{"area":"Staged","path":"s.txt"}})",
                     Refused{"unknown change area"}},
        DispatchCase{"OpenChangeGone", 2, R"({"OpenChange":{"area":"staged","path":"u.txt"}})",
                     Refused{"changed file no longer exists"}},
        DispatchCase{"OpenCommitFound", 2, R"({"OpenCommit":{"id":"bbbb"}})",
                     CheckedOperation{OpenCommit{"bbbb"}, std::nullopt, 1}},
        DispatchCase{"OpenCommitOutsideHistory", 2, R"({"OpenCommit":{"id":"bbb"}})",
                     Refused{"commit is outside the current history window"}},
        DispatchCase{"StageFilePrefersUnstaged", 1, R"({"StageFile":{"path":"both.txt"}})",
                     at(StageFile{"both.txt"}, ChangeArea::Unstaged, 1)},
        DispatchCase{"StageFileUntracked", 1, R"({"StageFile":{"path":"new.txt"}})",
                     at(StageFile{"new.txt"}, ChangeArea::Untracked, 0)},
        DispatchCase{"StageFileOnlyStaged", 1, R"({"StageFile":{"path":"s.txt"}})",
                     Refused{"file is no longer unstaged"}},
        DispatchCase{"UnstageFile", 1, R"({"UnstageFile":{"path":"s.txt"}})",
                     at(UnstageFile{"s.txt"}, ChangeArea::Staged, 0)},
        DispatchCase{"UnstageFileNotStaged", 1, R"({"UnstageFile":{"path":"u.txt"}})",
                     Refused{"file is no longer staged"}},
        DispatchCase{"DiscardFile", 1, R"({"DiscardFile":{"path":"new.txt"}})",
                     at(DiscardFile{"new.txt"}, ChangeArea::Untracked, 0)},
        DispatchCase{"DiscardFileLookupComesFirst", 1, R"({"DiscardFile":{"path":"s.txt"}})",
                     Refused{"file has no worktree changes"}, false},
        DispatchCase{"DiscardFileInDemonstration", 1, R"({"DiscardFile":{"path":"u.txt"}})",
                     Refused{"discard is unavailable in the demonstration repository"}, false},
        DispatchCase{"StageLinesPrefersUnstaged", 1,
                     R"({"StageLines":{"path":"both.txt","lines":"-7, +12-15"}})",
                     at(StageLines{"both.txt", "-7, +12-15"}, ChangeArea::Unstaged, 1)},
        DispatchCase{"StageLinesUntracked", 1, R"({"StageLines":{"path":"new.txt","lines":"+1"}})",
                     at(StageLines{"new.txt", "+1"}, ChangeArea::Untracked, 0)},
        DispatchCase{"StageLinesOnlyStaged", 1, R"({"StageLines":{"path":"s.txt","lines":"+1"}})",
                     Refused{"file is no longer unstaged"}},
        DispatchCase{"StageLinesNoneSelected", 1, R"({"StageLines":{"path":"u.txt","lines":" "}})",
                     Refused{"cannot read the selected lines: no lines selected"}},
        DispatchCase{"UnstageLines", 1, R"({"UnstageLines":{"path":"s.txt","lines":"-3"}})",
                     at(UnstageLines{"s.txt", "-3"}, ChangeArea::Staged, 0)},
        DispatchCase{"UnstageLinesNotStaged", 1,
                     R"({"UnstageLines":{"path":"u.txt","lines":"-3"}})",
                     Refused{"file is no longer staged"}},
        DispatchCase{"DiscardLines", 1, R"({"DiscardLines":{"path":"u.txt","lines":"+2"}})",
                     at(DiscardLines{"u.txt", "+2"}, ChangeArea::Unstaged, 0)},
        DispatchCase{"DiscardLinesInDemonstration", 1,
                     R"({"DiscardLines":{"path":"u.txt","lines":"+2"}})",
                     Refused{"discard is unavailable in the demonstration repository"}, false},
        DispatchCase{"DiscardLinesStagedOnly", 1,
                     R"({"DiscardLines":{"path":"s.txt","lines":"+2"}})",
                     Refused{"file has no worktree changes"}},
        DispatchCase{"LinesFieldRequired", 1, R"({"StageLines":{"path":"u.txt"}})",
                     Refused{R"(missing field "lines" in "StageLines")"}},
        DispatchCase{"Commit", 1, R"({"Commit":{"message":"  keep spaces "}})",
                     just(Commit{"  keep spaces "})},
        DispatchCase{"CommitBlankMessage", 1, R"({"Commit":{"message":" \t\n\u00a0"}})",
                     Refused{"commit message cannot be empty"}},
        DispatchCase{"CommitNothingStagedWins", 1, R"({"Commit":{"message":""}})",
                     Refused{"there are no staged changes to commit"}, true, false,
                     "git_client.operation", without_staged()},
        DispatchCase{"CreateBranchBlankNameFirst", 1, R"({"CreateBranch":{"name":"  "}})",
                     Refused{"branch name cannot be empty"}, false},
        DispatchCase{"CreateBranchInDemonstration", 1, R"({"CreateBranch":{"name":"x"}})",
                     Refused{"branch creation requires a real repository"}, false},
        DispatchCase{"CreateBranch", 1, R"({"CreateBranch":{"name":" x"}})",
                     just(CreateBranch{" x"})},
        DispatchCase{"SaveStashInDemonstration", 1, R"({"SaveStash":{"message":"wip"}})",
                     Refused{"stashing requires a real repository"}, false},
        DispatchCase{"SaveStashWithEmptyMessage", 1, R"({"SaveStash":{"message":""}})",
                     just(SaveStash{""})},
        DispatchCase{"CheckoutIsNotChecked", 1, R"({"CheckoutBranch":{"name":"gone"}})",
                     just(CheckoutBranch{"gone"})},
        // The demonstration repository has no branches to switch to: it says so rather than
        // answering as if it had switched.
        DispatchCase{"CheckoutInDemonstrationRefused", 1, R"({"CheckoutBranch":{"name":"gone"}})",
                     Refused{"checking out a branch requires a real repository"}, false},
        DispatchCase{"ApplyStash", 1, R"({"ApplyStash":{"index":3}})", just(ApplyStash{3})},
        DispatchCase{"FetchNeedsLifecycle", 1, R"({"Fetch":{"remote":"origin"}})",
                     Refused{"remote operations require lifecycle-aware action dispatch"}},
        DispatchCase{"PushAsNavigationRefused", 2, R"({"Push":{"remote":"origin"}})",
                     Refused{"operation kind does not match Git operation"}}),
    git_client::testing::CaseName{});

TEST_P(DispatchedOperation, IsCheckedInOrder)
{
    auto const& param = GetParam();
    // The last argument is the message returned while a remote operation runs, which is why
    // "BusyBeforeDecoding" expects "busy!".
    OperationEnvironment environment{param.snapshot, param.has_repository_path,
                                     param.remote_running, "busy!"};
    // The kind and JSON go in as written, so the same call covers the kind check, the class check
    // and decoding.
    auto outcome = check_dispatched_operation(static_cast<OperationType>(param.class_byte),
                                              param.kind, param.json, environment);
    EXPECT_EQ(outcome, param.expected) << describe(outcome);
}

// Blank means empty or made only of white-space characters, ASCII or Unicode. Any byte that is not
// part of a white-space character makes the text not blank.
TEST(IsBlank, CountsUnicodeWhiteSpaceAsBlank)
{
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n"));
    EXPECT_TRUE(is_blank("\xe3\x80\x80\xe2\x80\x83")); // ideographic and em space
    EXPECT_FALSE(is_blank(" x "));
    // This byte is not valid UTF-8, and is_blank gives false rather than skipping it.
    EXPECT_FALSE(is_blank("\xff"));
    EXPECT_FALSE(is_blank("\xe2\x80")); // a cut-off sequence is not white space
}

using RemoteOutcome = std::variant<NotHandled, NotLifecycle, Refused, RemoteRequest>;

// Only class 1 with the operation kind and a Fetch, Pull or Push payload gives a RemoteRequest,
// and an empty remote becomes no remote. A local command or class 2 gives NotLifecycle, another
// kind gives NotHandled, and a payload that cannot be decoded is Refused with the decoder's
// message.
TEST(RemoteStart, OnlyRepositoryClassRemoteOperationsStart)
{
    struct {
        char const* name;
        uint8_t class_byte;
        std::string kind;
        std::string json;
        RemoteOutcome expected;
    } const cases[] = {
        {"fetch", 1, "git_client.operation", R"({"Fetch":{"remote":"origin"}})",
         RemoteRequest{RemoteKind::Fetch, "origin"}},
        {"pull", 1, "git_client.operation", R"({"Pull":{"remote":"up"}})",
         RemoteRequest{RemoteKind::Pull, "up"}},
        {"push without a remote", 1, "git_client.operation", R"({"Push":{"remote":""}})",
         RemoteRequest{RemoteKind::Push, std::nullopt}},
        {"navigation class", 2, "git_client.operation", R"({"Fetch":{"remote":"origin"}})",
         NotLifecycle{}},
        {"local command", 1, "git_client.operation", R"("StageAll")", NotLifecycle{}},
        {"other kind", 1, "git_client.action", R"({"Fetch":{"remote":"origin"}})", NotHandled{}},
        {"undecodable", 1, "git_client.operation", R"({"Fetch":{}})",
         Refused{R"(missing field "remote" in "Fetch")"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(check_remote_start(static_cast<OperationType>(c.class_byte), c.kind, c.json),
                  c.expected)
            << c.name;
}

// Two entries that read the same ("a\xef\xbf\xbd.txt"): a dispatched operation reaches the
// one whose exact bytes it carries, in either JSON form of the path.
TEST(DispatchedOperationPaths, FindTheEntryWithTheExactBytes)
{
    // Both entries get the same display `path` and differ only in raw_path, so the expected
    // indexes show that the lookup compares raw bytes, not display text.
    RepositorySnapshot snapshot;
    for (char const* raw : {"a\xef\xbf\xbd.txt", "a\xff.txt"}) {
        snapshot.untracked.push_back(FileEntry{.path = "a\xef\xbf\xbd.txt",
                                               .area = ChangeArea::Untracked,
                                               .kind = ChangeKind::Untracked,
                                               .raw_path = raw});
    }
    // A repository path is present and nothing is running, so DiscardFile gets past the
    // demonstration and busy checks and reaches the lookup.
    OperationEnvironment environment{snapshot, true, false, "busy"};
    struct {
        char const* json;
        GitClientOperation operation;
        size_t index;
    } const cases[] = {
        {R"({"DiscardFile":{"path":{"hex":"61ff2e747874"}}})", DiscardFile{"a\xff.txt"}, 1},
        {"{\"DiscardFile\":{\"path\":\"a\xef\xbf\xbd.txt\"}}", DiscardFile{"a\xef\xbf\xbd.txt"}, 0},
        {R"({"StageFile":{"path":{"hex":"61efbfbd2e747874"}}})", StageFile{"a\xef\xbf\xbd.txt"}, 0},
        {R"({"StageFile":{"path":{"hex":"61ff2e747874"}}})", StageFile{"a\xff.txt"}, 1},
    };
    for (auto const& c : cases) {
        // Class 1, because every case here is a command.
        auto outcome = check_dispatched_operation(static_cast<OperationType>(1),
                                                  "git_client.operation", c.json, environment);
        // The index is the entry's position in the untracked list, which follows the order in
        // which the entries were pushed.
        EXPECT_EQ(outcome, Outcome(at(c.operation, ChangeArea::Untracked, c.index))) << c.json;
    }
}

} // namespace
