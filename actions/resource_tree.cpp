/*
 * Builds the action resource tree for a repository snapshot. A repository node holds settings
 * toggles and repository-wide operations, with collections for changes, history, branches, tags,
 * stashes and remotes beneath it. Each action's payload is an encoded operation or settings action
 * from payload.h, and operation_spec also copies the operation's type and maps its effect onto the
 * spec's effect fields. Ids hold names and paths as hex, so any byte string makes an id, while
 * labels use the display text. Text actions publish their operation with empty text; when one is
 * invoked, text_operation_for_action maps its id back and encode_text_operation encodes the user's
 * text.
 */
#include "actions/resource_tree.h"

#include "actions/operation_checks.h"
#include "actions/payload.h"
#include "base/hex.h"

#include <utility>

namespace git_client {

using zarn_actions::ActionSpec;
using zarn_actions::Resource;

namespace {

// The values operation_spec stores in the spec's first and second effect fields.
constexpr uint8_t reversible_effect = 1;
constexpr uint8_t repository_changing_effect = 2;

// An operation whose encoding fails, such as one naming a branch that is not valid UTF-8, is left
// out without error, so no action appears for it.
void add_operation(Resource& resource, std::string id, std::string label,
                   GitClientOperation const& operation)
{
    if (auto spec = operation_spec(std::move(id), std::move(label), operation))
        resource.with_action(std::move(*spec));
}

// encode_action cannot fail, so every settings action is published.
ActionSpec settings_spec(std::string id, std::string label, GitClientAction const& action)
{
    ActionSpec spec;
    spec.id = std::move(id);
    spec.label = std::move(label);
    spec.payload = encode_action(action);
    return spec;
}

// An action whose operation is built from the text the user gives when invoking it; the
// published payload holds the empty text.
void add_text_operation(Resource& resource, std::string id, std::string label,
                        GitClientOperation const& operation, zarn_actions::TextArgument argument,
                        std::optional<std::string> description = std::nullopt)
{
    // Drops the action on a failed encoding, like add_operation.
    auto spec = operation_spec(std::move(id), std::move(label), operation);
    if (!spec)
        return;
    spec->argument = std::move(argument);
    spec->description = std::move(description);
    resource.with_action(std::move(*spec));
}

// Starts a node with no actions or children; callers add them afterwards.
Resource make_resource(std::string id, std::string kind, std::string label)
{
    Resource resource;
    resource.id = std::move(id);
    resource.kind = std::move(kind);
    resource.label = std::move(label);
    return resource;
}

// Each toggle offers the opposite of the current setting: with syntax_highlight on, the label is
// "Turn off syntax highlighting" and the payload is SetSyntaxHighlight{false}.
void add_repository_actions(Resource& repo, Settings const& settings)
{
    bool split = settings.diff_layout == DiffLayout::Split;
    // With the split layout current, the action offers unified, and the other way round.
    repo.with_action(settings_spec(
        "diff-layout", split ? "Diff layout: unified" : "Diff layout: side-by-side",
        SetDiffLayout{std::string(layout_name(split ? DiffLayout::Unified : DiffLayout::Split))}));
    repo.with_action(settings_spec("syntax-highlight",
                                   settings.syntax_highlight ? "Turn off syntax highlighting"
                                                             : "Turn on syntax highlighting",
                                   SetSyntaxHighlight{!settings.syntax_highlight}));
    repo.with_action(settings_spec("show-whitespace",
                                   settings.show_whitespace ? "Hide whitespace" : "Show whitespace",
                                   SetShowWhitespace{!settings.show_whitespace}));
    repo.with_action(settings_spec(
        "wrap-lines", settings.wrap_lines ? "Stop wrapping long lines" : "Wrap long lines",
        SetWrapLines{!settings.wrap_lines}));
    add_operation(repo, "show-changes", "Show changes", ShowChanges{});
    add_operation(repo, "show-history", "Show history", ShowHistory{});
    add_operation(repo, "show-branches", "Show branches and remotes", ShowBranches{});
    add_operation(repo, "stage-all", "Stage all changes", StageAll{});
    add_operation(repo, "unstage-all", "Unstage all changes", UnstageAll{});
    // The argument's first field, "value", is the key encode_text_operation reads the user's text
    // from.
    add_text_operation(repo, "commit", "Commit staged changes", Commit{},
                       {"value", "Commit message", "summary"},
                       "Create a commit from the currently staged changes");
    add_text_operation(repo, "create-branch", "Create branch", CreateBranch{},
                       {"value", "Branch name", "feature/name"});
    add_text_operation(repo, "save-stash", "Stash working changes", SaveStash{},
                       {"value", "Stash message", "work in progress"});
    add_operation(repo, "undo-discard", "Undo last discard", UndoDiscard{});
}

// The argument of the line actions: which changed lines, removed lines by their old number
// and added lines by their new number.
zarn_actions::TextArgument lines_argument()
{
    return {"value", "Lines", "-7,+12-15"};
}

constexpr char const* lines_description =
    "Changed lines, separated by commas: a removed line as -N (its old number), an added line "
    "as +N (its new number), a range as +N-M; optionally followed by \" #\" and the digest of "
    "the lines as they were shown";

// The argument of the hunk actions: the hunk as it was shown.
zarn_actions::TextArgument hunk_argument()
{
    return {"value", "Hunk", "-12,7 +12,8 #0123456789abcdef"};
}

constexpr char const* hunk_description =
    "The hunk as it was shown: its header's ranges and \"#\" with the digest of its lines, as "
    "view.state lists the selected file's hunks; refused when the file changed since";

Resource diff_resource(FileEntry const& file, ChangeArea area)
{
    // hex_name("a.txt") is "612e747874", so a staged a.txt has the id "git_client.diff:" followed
    // by its area name, ":" and that hex.
    auto area_name = std::string(change_area_name(area));
    // The id and the operations carry the exact bytes; only the label is the display form.
    auto resource = make_resource("git_client.diff:" + area_name + ":" + hex_name(file.raw_path),
                                  "git_client.diff", file.path + " \xe2\x80\x94 " + area_name);
    add_operation(resource, "open", "Open diff", OpenChange{area_name, file.raw_path});
    // A staged file can only be opened or unstaged, whole or in part, and has no discard actions.
    if (area == ChangeArea::Staged) {
        add_operation(resource, "unstage", "Unstage file", UnstageFile{file.raw_path});
        add_text_operation(resource, "unstage-lines", "Unstage lines",
                           UnstageLines{file.raw_path, ""}, lines_argument(), lines_description);
        add_text_operation(resource, "unstage-hunk", "Unstage hunk", UnstageHunk{file.raw_path, ""},
                           hunk_argument(), hunk_description);
        return resource;
    }
    // Unstaged and untracked files both get whole-file stage and discard, plus line and hunk
    // staging.
    add_operation(resource, "stage", "Stage file", StageFile{file.raw_path});
    add_operation(resource, "discard", "Discard file changes", DiscardFile{file.raw_path});
    add_text_operation(resource, "stage-lines", "Stage lines", StageLines{file.raw_path, ""},
                       lines_argument(), lines_description);
    add_text_operation(resource, "stage-hunk", "Stage hunk", StageHunk{file.raw_path, ""},
                       hunk_argument(), hunk_description);
    // Line and hunk discards are offered only for unstaged files, never for untracked ones.
    if (area == ChangeArea::Unstaged) {
        add_text_operation(resource, "discard-lines", "Discard lines",
                           DiscardLines{file.raw_path, ""}, lines_argument(), lines_description);
        add_text_operation(resource, "discard-hunk", "Discard hunk", DiscardHunk{file.raw_path, ""},
                           hunk_argument(), hunk_description);
    }
    return resource;
}

Resource changes_collection(RepositorySnapshot const& snapshot)
{
    auto changes = make_resource("git_client.changes", "git_client.collection", "Changes");
    // Walks staged, then unstaged, then untracked. A file that is both staged and unstaged appears
    // twice, with ids that differ by area.
    for (auto const& [list, area] : {std::pair{&snapshot.staged, ChangeArea::Staged},
                                     std::pair{&snapshot.unstaged, ChangeArea::Unstaged},
                                     std::pair{&snapshot.untracked, ChangeArea::Untracked}}) {
        for (auto const& file : *list)
            changes.with_child(diff_resource(file, area));
    }
    return changes;
}

Resource history_collection(RepositorySnapshot const& snapshot, CommitFiles read)
{
    auto history = make_resource("git_client.history", "git_client.collection", "History");
    // Each commit's id is its text as it stands, not hex, and it also names the OpenCommit target.
    for (auto const& commit : snapshot.commits) {
        auto resource =
            make_resource("git_client.commit:" + commit.id, "git_client.commit", commit.summary);
        add_operation(resource, "open", "Open commit", OpenCommit{commit.id});
        // When the snapshot holds no files for a commit, uses the files read separately, but only
        // for the one commit `read` names.
        std::span<FileEntry const> files = commit.files;
        if (files.empty() && commit.id == read.commit)
            files = read.files;
        for (auto const& file : files) {
            // Commit files carry no actions; their id pairs the commit id with the hexed path.
            resource.with_child(
                make_resource("git_client.commit-file:" + commit.id + ":" + hex_name(file.raw_path),
                              "git_client.commit-file", file.path));
        }
        history.with_child(std::move(resource));
    }
    return history;
}

Resource branches_collection(RepositorySnapshot const& snapshot)
{
    auto branches = make_resource("git_client.branches", "git_client.collection", "Branches");
    for (auto const& branch : snapshot.branches) {
        auto resource = make_resource("git_client.branch:" + hex_name(branch.name),
                                      "git_client.branch", branch.name);
        // The current branch gets no actions; remote branches can be checked out but not deleted.
        if (!branch.is_current)
            add_operation(resource, "checkout", "Check out branch", CheckoutBranch{branch.name});
        if (!branch.is_current && !branch.is_remote)
            add_operation(resource, "delete", "Delete branch", DeleteBranch{branch.name});
        branches.with_child(std::move(resource));
    }
    return branches;
}

Resource tags_collection(RepositorySnapshot const& snapshot)
{
    auto tags = make_resource("git_client.tags", "git_client.collection", "Tags");
    for (auto const& tag : snapshot.tags)
        tags.with_child(
            make_resource("git_client.tag:" + hex_name(tag.name), "git_client.tag", tag.name));
    return tags;
}

Resource stashes_collection(RepositorySnapshot const& snapshot)
{
    auto stashes = make_resource("git_client.stashes", "git_client.collection", "Stashes");
    for (auto const& stash : snapshot.stashes) {
        // Stashes are identified by their index rather than by a hexed name.
        auto resource = make_resource("git_client.stash:" + std::to_string(stash.index),
                                      "git_client.stash", stash.message);
        add_operation(resource, "apply", "Apply stash", ApplyStash{stash.index});
        stashes.with_child(std::move(resource));
    }
    return stashes;
}

Resource remotes_collection(RepositorySnapshot const& snapshot)
{
    auto remotes = make_resource("git_client.remotes", "git_client.collection", "Remotes");
    for (auto const& remote : snapshot.remotes) {
        auto resource = make_resource("git_client.remote:" + hex_name(remote.name),
                                      "git_client.remote", remote.name);
        // Every remote gets fetch, pull and push; as remote operations they are not run by the
        // repository back end's Runner.
        add_operation(resource, "fetch", "Fetch remote", Fetch{remote.name});
        add_operation(resource, "pull", "Pull from remote", Pull{remote.name});
        add_operation(resource, "push", "Push to remote", Push{remote.name});
        remotes.with_child(std::move(resource));
    }
    return remotes;
}

} // namespace

std::string hex_name(std::string_view text)
{
    // Two lowercase hex digits per byte, so "ab" becomes "6162".
    return hex_bytes(text);
}

std::optional<ActionSpec> operation_spec(std::string id, std::string label,
                                         GitClientOperation const& operation)
{
    // Gives no spec when the operation cannot be encoded.
    auto encoded = encode_operation(operation);
    if (encoded.is_error())
        return std::nullopt;
    OperationTraits const& traits = operation_traits(operation);
    ActionSpec action;
    action.id = std::move(id);
    action.label = std::move(label);
    action.payload = encoded.release_value();
    action.operation_type = traits.type;
    // Reversible sets only the first effect. Changing and Destructive set only the second, and
    // Destructive is also passed through ActionSpec::destructive.
    switch (traits.effect) {
    case OperationEffect::None:
        return action;
    case OperationEffect::Reversible:
        action.first_effect = reversible_effect;
        return action;
    case OperationEffect::Changing:
        action.second_effect = repository_changing_effect;
        return action;
    case OperationEffect::Destructive:
        action.second_effect = repository_changing_effect;
        return ActionSpec::destructive(std::move(action));
    }
    // Reached only for an effect value outside the enumerators; the action is returned with no
    // effect set.
    return action;
}

Resource build_resource_tree(RepositorySnapshot const& snapshot, Settings const& settings,
                             CommitFiles read)
{
    // A bare repository has no workdir, so its name makes the id.
    auto const& id_source = snapshot.workdir.empty() ? snapshot.name : snapshot.workdir;
    auto repo = make_resource("git_client.repo:" + hex_name(id_source), "git_client.repo",
                              is_blank(snapshot.name) ? "Repository" : snapshot.name);
    add_repository_actions(repo, settings);
    repo.with_child(changes_collection(snapshot));
    repo.with_child(history_collection(snapshot, read));
    repo.with_child(branches_collection(snapshot));
    repo.with_child(tags_collection(snapshot));
    repo.with_child(stashes_collection(snapshot));
    repo.with_child(remotes_collection(snapshot));
    return repo;
}

// Must match the action ids given to add_text_operation above; any other id is not a text
// operation.
std::optional<TextOperation> text_operation_for_action(std::string_view action_id)
{
    if (action_id == "commit")
        return TextOperation::Commit;
    if (action_id == "create-branch")
        return TextOperation::CreateBranch;
    if (action_id == "save-stash")
        return TextOperation::SaveStash;
    if (action_id == "stage-lines")
        return TextOperation::StageLines;
    if (action_id == "unstage-lines")
        return TextOperation::UnstageLines;
    if (action_id == "discard-lines")
        return TextOperation::DiscardLines;
    if (action_id == "stage-hunk")
        return TextOperation::StageHunk;
    if (action_id == "unstage-hunk")
        return TextOperation::UnstageHunk;
    if (action_id == "discard-hunk")
        return TextOperation::DiscardHunk;
    return std::nullopt;
}

std::variant<zarn_actions::EncodedAction, zarn_actions::ActionError>
encode_text_operation(TextOperation operation, zarn_actions::ActionArgs const& args,
                      std::string_view path)
{
    auto text = args.text("value");
    // Each case pairs the encoding with the word that names it in the error message.
    auto [encoded, what] = [&]() -> std::pair<Result<zarn_actions::EncodedAction>, char const*> {
        switch (operation) {
        case TextOperation::Commit:
            return {encode_operation(Commit{std::move(text)}), "commit"};
        case TextOperation::CreateBranch:
            return {encode_operation(CreateBranch{std::move(text)}), "branch"};
        case TextOperation::SaveStash:
            return {encode_operation(SaveStash{std::move(text)}), "stash"};
        case TextOperation::StageLines:
            // Line and hunk operations take `path`; commit, branch and stash ignore it.
            return {encode_operation(StageLines{std::string(path), std::move(text)}), "line"};
        case TextOperation::UnstageLines:
            return {encode_operation(UnstageLines{std::string(path), std::move(text)}), "line"};
        case TextOperation::DiscardLines:
            return {encode_operation(DiscardLines{std::string(path), std::move(text)}), "line"};
        case TextOperation::StageHunk:
            return {encode_operation(StageHunk{std::string(path), std::move(text)}), "hunk"};
        case TextOperation::UnstageHunk:
            return {encode_operation(UnstageHunk{std::string(path), std::move(text)}), "hunk"};
        case TextOperation::DiscardHunk:
            return {encode_operation(DiscardHunk{std::string(path), std::move(text)}), "hunk"};
        }
        // Reached only for a value outside the enumerators.
        return {encode_operation(Commit{std::move(text)}), "commit"};
    }();
    if (encoded.is_error()) {
        // A branch name that is not valid UTF-8, for example, gives "git branch operation could
        // not be serialized: " followed by the writer's message.
        return zarn_actions::ActionError{
            "zarn.invalid_arguments",
            std::string("git ") + what +
                " operation could not be serialized: " + user_text(encoded.error())};
    }
    return encoded.release_value();
}

} // namespace git_client
