/*
 * Checks the resource tree that build_resource_tree publishes from a repository snapshot and the
 * current settings, and the helpers that turn a typed argument into an operation payload.
 * small_snapshot fills every list of a snapshot, and describe and dump flatten a tree into text so
 * a whole tree can be compared with one expected string. The other tests each look at one part:
 * the repository id and label fallbacks, actions left out when their payload cannot be encoded,
 * files whose readable names collide, hex_name, and encode_text_operation together with
 * text_operation_for_action.
 */
#include "actions/payload.h"
#include "actions/resource_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace git_client;
using zarn_actions::ActionSpec;
using zarn_actions::Resource;

namespace {

// Gives every collection at least one entry, so every resource kind and the actions it can carry
// appear in the full dump below.
RepositorySnapshot small_snapshot()
{
    RepositorySnapshot snapshot;
    snapshot.name = "demo";
    snapshot.workdir = "/tmp/demo";
    snapshot.staged = {FileEntry{.path = "s.txt", .area = ChangeArea::Staged, .raw_path = "s.txt"}};
    // The space in this path shows the split between the two forms: the resource id hex-encodes
    // the raw bytes, while the JSON payload keeps the path as it is.
    snapshot.unstaged = {FileEntry{.path = "a b", .raw_path = "a b"}};
    snapshot.untracked = {FileEntry{
        .path = "\xc3\xa9.txt", .area = ChangeArea::Untracked, .raw_path = "\xc3\xa9.txt"}};
    snapshot.commits = {CommitEntry{
        .id = "c0ffee", .summary = "Init", .files = {{.path = "f.txt", .raw_path = "f.txt"}}}};
    // One current, one local and one remote branch: the expected dump gives the current branch no
    // actions, the local one checkout and delete, and the remote one checkout only.
    snapshot.branches = {BranchEntry{.name = "main", .is_current = true},
                         BranchEntry{.name = "feature"},
                         BranchEntry{.name = "origin/main", .is_remote = true}};
    snapshot.tags = {TagEntry{.name = "v1"}};
    // Index 0 ends the stash id and is also passed as a JSON number in the ApplyStash payload.
    snapshot.stashes = {StashEntry{.message = "WIP on main", .index = 0}};
    snapshot.remotes = {RemoteEntry{.name = "origin"}};
    return snapshot;
}

// Writes an action as id, quoted label, payload kind and JSON. The operation type and the two
// effect values are added only when operation_type is set, and the destructive flag, the
// argument's name/label/hint and the description only when present, so an absent field leaves no
// trace in the line.
std::string describe(ActionSpec const& spec)
{
    // Both payload.kind and payload.json are written as they are, so a JSON string payload such as
    // "ShowChanges" keeps its quotes in the line.
    std::string line =
        spec.id + " \"" + spec.label + "\" " + spec.payload.kind + " " + spec.payload.json;
    if (spec.operation_type)
        line += " type=" + std::to_string(static_cast<int>(*spec.operation_type)) +
                " effects=" + std::to_string(spec.first_effect) + "/" +
                std::to_string(spec.second_effect);
    if (spec.is_destructive)
        line += " destructive";
    if (spec.argument)
        line +=
            " arg=" + spec.argument->name + "/" + spec.argument->label + "/" + spec.argument->hint;
    if (spec.description)
        line += " about=" + *spec.description;
    return line;
}

// One line per resource and per action, indented by depth, in publishing order.
std::string dump(Resource const& resource, std::string const& indent = "")
{
    std::string text = indent + resource.id + " " + resource.kind + " \"" + resource.label + "\"\n";
    // A resource's own actions come before its children, so in the dump each action sits directly
    // under the resource that owns it.
    for (auto const& action : resource.actions)
        text += indent + "  - " + describe(action) + "\n";
    for (auto const& child : resource.children)
        text += dump(child, indent + "  ");
    return text;
}

// Pins the whole tree for small_snapshot with default settings. The repository node lists the four
// settings actions, then the repository-wide operations, then six collections in a fixed order:
// changes, history, branches, tags, stashes, remotes. Each id adds the hex of raw bytes to a kind
// prefix. For example, branch "main" becomes git_client.branch:6d61696e, the same string the
// HexName test expects from hex_name("main").
TEST(ResourceTree, PublishesEveryResourceAndActionInOrder)
{
    auto tree = build_resource_tree(small_snapshot(), Settings{});
    // Text-taking operations carry an empty placeholder in their JSON, and encode_text_operation
    // builds the real payload from the argument. The actions differ by area: staged files offer
    // only unstage variants, unstaged files add the discard variants, and untracked files stop at
    // stage-hunk. Commit files and tags have no actions.
    EXPECT_EQ(dump(tree),
              R"(git_client.repo:2f746d702f64656d6f git_client.repo "demo"
  - diff-layout "Diff layout: side-by-side" git_client.action {"SetDiffLayout":{"layout":"split"}}
  - syntax-highlight "Turn off syntax highlighting" git_client.action {"SetSyntaxHighlight":{"on":false}}
  - show-whitespace "Show whitespace" git_client.action {"SetShowWhitespace":{"on":true}}
  - wrap-lines "Wrap long lines" git_client.action {"SetWrapLines":{"on":true}}
  - show-changes "Show changes" git_client.operation "ShowChanges" type=2 effects=0/0
  - show-history "Show history" git_client.operation "ShowHistory" type=2 effects=0/0
  - show-branches "Show branches and remotes" git_client.operation "ShowBranches" type=2 effects=0/0
  - stage-all "Stage all changes" git_client.operation "StageAll" type=1 effects=1/0
  - unstage-all "Unstage all changes" git_client.operation "UnstageAll" type=1 effects=1/0
  - commit "Commit staged changes" git_client.operation {"Commit":{"message":""}} type=1 effects=0/2 arg=value/Commit message/summary about=Create a commit from the currently staged changes
  - create-branch "Create branch" git_client.operation {"CreateBranch":{"name":""}} type=1 effects=0/2 arg=value/Branch name/feature/name
  - save-stash "Stash working changes" git_client.operation {"SaveStash":{"message":""}} type=1 effects=0/2 arg=value/Stash message/work in progress
  - undo-discard "Undo last discard" git_client.operation "UndoDiscard" type=1 effects=0/2
  git_client.changes git_client.collection "Changes"
    git_client.diff:staged:732e747874 git_client.diff "s.txt — staged"
      - open "Open diff" git_client.operation {"OpenChange":{"area":"staged","path":"s.txt"}} type=2 effects=0/0
      - unstage "Unstage file" git_client.operation {"UnstageFile":{"path":"s.txt"}} type=1 effects=1/0
      - unstage-lines "Unstage lines" git_client.operation {"UnstageLines":{"path":"s.txt","lines":""}} type=1 effects=1/0 arg=value/Lines/-7,+12-15 about=Changed lines, separated by commas: a removed line as -N (its old number), an added line as +N (its new number), a range as +N-M; optionally followed by " #" and the digest of the lines as they were shown
      - unstage-hunk "Unstage hunk" git_client.operation {"UnstageHunk":{"path":"s.txt","hunk":""}} type=1 effects=1/0 arg=value/Hunk/-12,7 +12,8 #0123456789abcdef about=The hunk as it was shown: its header's ranges and "#" with the digest of its lines, as view.state lists the selected file's hunks; refused when the file changed since
    git_client.diff:unstaged:612062 git_client.diff "a b — unstaged"
      - open "Open diff" git_client.operation {"OpenChange":{"area":"unstaged","path":"a b"}} type=2 effects=0/0
      - stage "Stage file" git_client.operation {"StageFile":{"path":"a b"}} type=1 effects=1/0
      - discard "Discard file changes" git_client.operation {"DiscardFile":{"path":"a b"}} type=1 effects=0/2 destructive
      - stage-lines "Stage lines" git_client.operation {"StageLines":{"path":"a b","lines":""}} type=1 effects=1/0 arg=value/Lines/-7,+12-15 about=Changed lines, separated by commas: a removed line as -N (its old number), an added line as +N (its new number), a range as +N-M; optionally followed by " #" and the digest of the lines as they were shown
      - stage-hunk "Stage hunk" git_client.operation {"StageHunk":{"path":"a b","hunk":""}} type=1 effects=1/0 arg=value/Hunk/-12,7 +12,8 #0123456789abcdef about=The hunk as it was shown: its header's ranges and "#" with the digest of its lines, as view.state lists the selected file's hunks; refused when the file changed since
      - discard-lines "Discard lines" git_client.operation {"DiscardLines":{"path":"a b","lines":""}} type=1 effects=0/2 destructive arg=value/Lines/-7,+12-15 about=Changed lines, separated by commas: a removed line as -N (its old number), an added line as +N (its new number), a range as +N-M; optionally followed by " #" and the digest of the lines as they were shown
      - discard-hunk "Discard hunk" git_client.operation {"DiscardHunk":{"path":"a b","hunk":""}} type=1 effects=0/2 destructive arg=value/Hunk/-12,7 +12,8 #0123456789abcdef about=The hunk as it was shown: its header's ranges and "#" with the digest of its lines, as view.state lists the selected file's hunks; refused when the file changed since
    git_client.diff:untracked:c3a92e747874 git_client.diff "é.txt — untracked"
      - open "Open diff" git_client.operation {"OpenChange":{"area":"untracked","path":"é.txt"}} type=2 effects=0/0
      - stage "Stage file" git_client.operation {"StageFile":{"path":"é.txt"}} type=1 effects=1/0
      - discard "Discard file changes" git_client.operation {"DiscardFile":{"path":"é.txt"}} type=1 effects=0/2 destructive
      - stage-lines "Stage lines" git_client.operation {"StageLines":{"path":"é.txt","lines":""}} type=1 effects=1/0 arg=value/Lines/-7,+12-15 about=Changed lines, separated by commas: a removed line as -N (its old number), an added line as +N (its new number), a range as +N-M; optionally followed by " #" and the digest of the lines as they were shown
      - stage-hunk "Stage hunk" git_client.operation {"StageHunk":{"path":"é.txt","hunk":""}} type=1 effects=1/0 arg=value/Hunk/-12,7 +12,8 #0123456789abcdef about=The hunk as it was shown: its header's ranges and "#" with the digest of its lines, as view.state lists the selected file's hunks; refused when the file changed since
  git_client.history git_client.collection "History"
    git_client.commit:c0ffee git_client.commit "Init"
      - open "Open commit" git_client.operation {"OpenCommit":{"id":"c0ffee"}} type=2 effects=0/0
      git_client.commit-file:c0ffee:662e747874 git_client.commit-file "f.txt"
  git_client.branches git_client.collection "Branches"
    git_client.branch:6d61696e git_client.branch "main"
    git_client.branch:66656174757265 git_client.branch "feature"
      - checkout "Check out branch" git_client.operation {"CheckoutBranch":{"name":"feature"}} type=1 effects=0/0
      - delete "Delete branch" git_client.operation {"DeleteBranch":{"name":"feature"}} type=1 effects=0/2 destructive
    git_client.branch:6f726967696e2f6d61696e git_client.branch "origin/main"
      - checkout "Check out branch" git_client.operation {"CheckoutBranch":{"name":"origin/main"}} type=1 effects=0/0
  git_client.tags git_client.collection "Tags"
    git_client.tag:7631 git_client.tag "v1"
  git_client.stashes git_client.collection "Stashes"
    git_client.stash:0 git_client.stash "WIP on main"
      - apply "Apply stash" git_client.operation {"ApplyStash":{"index":0}} type=1 effects=0/2
  git_client.remotes git_client.collection "Remotes"
    git_client.remote:6f726967696e git_client.remote "origin"
      - fetch "Fetch remote" git_client.operation {"Fetch":{"remote":"origin"}} type=1 effects=0/0
      - pull "Pull from remote" git_client.operation {"Pull":{"remote":"origin"}} type=1 effects=0/2
      - push "Push to remote" git_client.operation {"Push":{"remote":"origin"}} type=1 effects=0/2
)");
}

// Every setting here is the reverse of Settings{}, the same value the dispatch test reaches by
// flipping all four. So each of the first four actions now points the other way, in both its label
// and its JSON, and invoking it would undo the flip.
TEST(ResourceTree, SettingsLabelsSayWhatInvokingWillDo)
{
    Settings settings{DiffLayout::Split, true, false, true};
    auto tree = build_resource_tree(small_snapshot(), settings);
    // ASSERT rather than EXPECT, so the test stops before indexing if fewer than four actions were
    // published.
    ASSERT_GE(tree.actions.size(), 4u);
    EXPECT_EQ(
        describe(tree.actions[0]),
        R"(diff-layout "Diff layout: unified" git_client.action {"SetDiffLayout":{"layout":"unified"}})");
    EXPECT_EQ(
        describe(tree.actions[1]),
        R"(syntax-highlight "Turn on syntax highlighting" git_client.action {"SetSyntaxHighlight":{"on":true}})");
    EXPECT_EQ(
        describe(tree.actions[2]),
        R"(show-whitespace "Hide whitespace" git_client.action {"SetShowWhitespace":{"on":false}})");
    EXPECT_EQ(
        describe(tree.actions[3]),
        R"(wrap-lines "Stop wrapping long lines" git_client.action {"SetWrapLines":{"on":false}})");
}

// The id hex-encodes the workdir, or the name when the workdir is empty. For example, "/w" gives
// 2f77. The label is the name, except that an empty or whitespace-only name becomes "Repository".
// A name with any other character keeps its surrounding spaces, as " x " shows.
TEST(ResourceTree, RepositoryIdAndLabelFallBacks)
{
    struct {
        char const* name;
        char const* workdir;
        char const* id;
        char const* label;
    } const cases[] = {
        {"demo", "/w", "git_client.repo:2f77", "demo"},
        {"demo", "", "git_client.repo:64656d6f", "demo"},
        {"", "/w", "git_client.repo:2f77", "Repository"},
        {" \t ", "/w", "git_client.repo:2f77", "Repository"},
        {" x ", "/w", "git_client.repo:2f77", " x "},
    };
    // Even a snapshot with only a name and a workdir yields all six collections, checked in every
    // case.
    for (auto const& c : cases) {
        RepositorySnapshot snapshot;
        snapshot.name = c.name;
        snapshot.workdir = c.workdir;
        auto tree = build_resource_tree(snapshot, Settings{});
        // The name is streamed so that a failure shows which case it came from, including names
        // that are only whitespace.
        EXPECT_EQ(tree.id, c.id) << '"' << c.name << '"';
        EXPECT_EQ(tree.label, c.label) << '"' << c.name << '"';
        ASSERT_EQ(tree.children.size(), 6u);
    }
}

// A branch whose name holds a byte that is not UTF-8 still gets a resource, with its id built from
// the raw bytes (the ff byte appears as ff). Its checkout and delete actions are dropped because
// their payload cannot be produced. The valid branch next to it keeps both of its actions.
TEST(ResourceTree, ActionsThatCannotBeEncodedAreLeftOut)
{
    auto snapshot = small_snapshot();
    snapshot.branches = {BranchEntry{.name = "bad\xff"}, BranchEntry{.name = "ok"}};
    auto tree = build_resource_tree(snapshot, Settings{});
    // Index 2 is the branches collection, after changes and history.
    auto const& branches = tree.children.at(2);
    ASSERT_EQ(branches.children.size(), 2u);
    EXPECT_EQ(branches.children[0].id, "git_client.branch:626164ff");
    EXPECT_TRUE(branches.children[0].actions.empty());
    EXPECT_EQ(branches.children[1].actions.size(), 2u);
}

// Two names that look the same once made readable: a byte that is not UTF-8, and a real
// U+FFFD. Each resource and each of its operations must name its own file's exact bytes.
TEST(ResourceTree, FilesThatLookAlikeKeepTheirOwnBytes)
{
    std::string const invalid = "a\xff.txt";
    std::string const replacement = "a\xef\xbf\xbd.txt";
    RepositorySnapshot snapshot;
    // Both entries get the same readable path and differ only in raw_path, so anything taken from
    // path instead of raw_path would make the two files collide.
    for (auto const& raw : {invalid, replacement}) {
        snapshot.untracked.push_back(FileEntry{.path = replacement,
                                               .area = ChangeArea::Untracked,
                                               .kind = ChangeKind::Untracked,
                                               .raw_path = raw});
        snapshot.staged.push_back(
            FileEntry{.path = replacement, .area = ChangeArea::Staged, .raw_path = raw});
    }
    auto tree = build_resource_tree(snapshot, Settings{});
    // Staged entries come before untracked ones, and the insertion order is kept within each area;
    // the case table below indexes the children by that order.
    auto const& changes = tree.children.at(0).children;
    ASSERT_EQ(changes.size(), 4u);
    struct {
        size_t child;
        std::string id;
        std::string raw;
    } const cases[] = {
        {0, "git_client.diff:staged:61ff2e747874", invalid},
        {1, "git_client.diff:staged:61efbfbd2e747874", replacement},
        {2, "git_client.diff:untracked:61ff2e747874", invalid},
        {3, "git_client.diff:untracked:61efbfbd2e747874", replacement},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto const& resource = changes[c.child];
        EXPECT_EQ(resource.id, c.id);
        // The label starts with the shared readable path, so only the id and the payloads can tell
        // the two files apart.
        EXPECT_EQ(resource.label.substr(0, replacement.size()), replacement);
        ASSERT_FALSE(resource.actions.empty());
        for (auto const& action : resource.actions) {
            // Each action's payload is decoded back into its operation, so the check covers what a
            // dispatcher would receive, not just the JSON text.
            auto decoded = decode_operation(action.payload.json);
            ASSERT_TRUE(decoded.is_ok()) << decoded.error().chain();
            std::string path = std::visit(
                [](auto const& operation) -> std::string {
                    // The requires-expression selects at compile time the operation types that
                    // have a path member. Any other type yields an empty string, which cannot
                    // equal the non-empty c.raw.
                    if constexpr (requires { operation.path; })
                        return operation.path;
                    return {};
                },
                decoded.value());
            EXPECT_EQ(path, c.raw) << action.id;
        }
    }
}

// Each byte becomes two lowercase hex digits with nothing between them, and empty input gives an
// empty string. The last case needs the length-taking string constructor to keep the embedded NUL,
// and it shows that 0xff comes out as "ff".
TEST(HexName, WritesEveryByteAsTwoLowercaseDigits)
{
    EXPECT_EQ(hex_name(""), "");
    EXPECT_EQ(hex_name("main"), "6d61696e");
    EXPECT_EQ(hex_name("Z\xc3\xa9\xe2\x82\xac\n"), "5ac3a9e282ac0a");
    EXPECT_EQ(hex_name(std::string("\x00\xff", 2)), "00ff");
}

// The typed text goes into the JSON untouched, with its surrounding spaces kept. With no argument
// at all, the field becomes an empty string rather than an error. Only text-taking actions map to
// a TextOperation, so stage-all gives nullopt.
TEST(TextOperation, TheArgumentBecomesTheTextUnchanged)
{
    zarn_actions::ActionArgs args;
    args.set_text("value", "  feature/x ");
    auto encoded = encode_text_operation(TextOperation::CreateBranch, args);
    ASSERT_TRUE(std::holds_alternative<zarn_actions::EncodedAction>(encoded));
    EXPECT_EQ(std::get<zarn_actions::EncodedAction>(encoded),
              (zarn_actions::EncodedAction{"git_client.operation",
                                           R"({"CreateBranch":{"name":"  feature/x "}})"}));

    auto empty = encode_text_operation(TextOperation::Commit, zarn_actions::ActionArgs{});
    ASSERT_TRUE(std::holds_alternative<zarn_actions::EncodedAction>(empty));
    EXPECT_EQ(std::get<zarn_actions::EncodedAction>(empty).json, R"({"Commit":{"message":""}})");

    EXPECT_EQ(text_operation_for_action("commit"), TextOperation::Commit);
    EXPECT_EQ(text_operation_for_action("create-branch"), TextOperation::CreateBranch);
    EXPECT_EQ(text_operation_for_action("save-stash"), TextOperation::SaveStash);
    EXPECT_EQ(text_operation_for_action("stage-all"), std::nullopt);
}

// Line and hunk actions get the diff's file path as a third argument, and the same text lands in
// "lines" or "hunk" unchanged. Even this lines-style text is accepted for the hunk operations.
TEST(TextOperation, LineActionsActOnTheirDiffsFile)
{
    zarn_actions::ActionArgs args;
    args.set_text("value", "-7,+12-15");
    struct {
        char const* action;
        char const* json;
    } const cases[] = {
        {"stage-lines", R"({"StageLines":{"path":"d/a b","lines":"-7,+12-15"}})"},
        {"unstage-lines", R"({"UnstageLines":{"path":"d/a b","lines":"-7,+12-15"}})"},
        {"discard-lines", R"({"DiscardLines":{"path":"d/a b","lines":"-7,+12-15"}})"},
        {"stage-hunk", R"({"StageHunk":{"path":"d/a b","hunk":"-7,+12-15"}})"},
        {"unstage-hunk", R"({"UnstageHunk":{"path":"d/a b","hunk":"-7,+12-15"}})"},
        {"discard-hunk", R"({"DiscardHunk":{"path":"d/a b","hunk":"-7,+12-15"}})"},
    };
    for (auto const& c : cases) {
        auto operation = text_operation_for_action(c.action);
        ASSERT_TRUE(operation) << c.action;
        auto encoded = encode_text_operation(*operation, args, "d/a b");
        ASSERT_TRUE(std::holds_alternative<zarn_actions::EncodedAction>(encoded)) << c.action;
        EXPECT_EQ(std::get<zarn_actions::EncodedAction>(encoded).json, c.json);
    }
}

// Text holding a byte that is not UTF-8 cannot be serialized. Each operation reports
// zarn.invalid_arguments with a message that begins with its own prefix and continues with more
// detail after it.
TEST(TextOperation, TextThatCannotBeEncodedIsAnInvalidArgument)
{
    zarn_actions::ActionArgs args;
    args.set_text("value", "bad\xff");
    struct {
        TextOperation operation;
        char const* prefix;
    } const cases[] = {
        {TextOperation::Commit, "git commit operation could not be serialized: "},
        {TextOperation::CreateBranch, "git branch operation could not be serialized: "},
        {TextOperation::SaveStash, "git stash operation could not be serialized: "},
    };
    for (auto const& c : cases) {
        auto encoded = encode_text_operation(c.operation, args);
        ASSERT_TRUE(std::holds_alternative<zarn_actions::ActionError>(encoded)) << c.prefix;
        auto const& error = std::get<zarn_actions::ActionError>(encoded);
        EXPECT_EQ(error.code, "zarn.invalid_arguments");
        // rfind starting at position 0 can only match at the start, so this checks that the
        // message begins with the prefix.
        EXPECT_EQ(error.message.rfind(c.prefix, 0), 0u) << error.message;
        EXPECT_GT(error.message.size(), std::string(c.prefix).size());
    }
}

} // namespace
