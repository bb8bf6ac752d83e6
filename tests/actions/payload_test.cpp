/*
 * Tests the JSON form of operations and of settings actions. It covers the exact text of each
 * variant, round trips, variant indexes, paths kept byte for byte, the error messages for
 * malformed input, and the words a payload is labelled with. A variant without fields travels as
 * its bare name in a string. One with fields travels as an object whose single member is named
 * after the variant and holds the fields.
 */
#include "actions/payload.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace git_client;

namespace {

// `name` is both the test's name and the text operation_name must return for `operation`.
struct OperationCase {
    std::string name;
    GitClientOperation operation;
    std::string json;
};

class OperationJson : public ::testing::TestWithParam<OperationCase> {};

// Every variant, in index order, with the exact text it travels as.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, OperationJson,
    ::testing::Values(
        OperationCase{"ShowChanges", ShowChanges{}, R"("ShowChanges")"},
        OperationCase{"ShowHistory", ShowHistory{}, R"("ShowHistory")"},
        OperationCase{"ShowBranches", ShowBranches{}, R"("ShowBranches")"},
        OperationCase{"OpenChange", OpenChange{"untracked", "dir/a b.txt"},
                      R"({"OpenChange":{"area":"untracked","path":"dir/a b.txt"}})"},
        OperationCase{"OpenCommit", OpenCommit{"0123456789abcdef0123456789abcdef01234567"},
                      R"({"OpenCommit":{"id":"0123456789abcdef0123456789abcdef01234567"}})"},
        OperationCase{"StageAll", StageAll{}, R"("StageAll")"},
        OperationCase{"UnstageAll", UnstageAll{}, R"("UnstageAll")"},
        OperationCase{"StageFile", StageFile{"src/main.rs"},
                      R"({"StageFile":{"path":"src/main.rs"}})"},
        OperationCase{"UnstageFile", UnstageFile{"README.md"},
                      R"({"UnstageFile":{"path":"README.md"}})"},
        OperationCase{"DiscardFile", DiscardFile{"\xc3\xa9t\xc3\xa9.txt"},
                      "{\"DiscardFile\":{\"path\":\"\xc3\xa9t\xc3\xa9.txt\"}}"},
        OperationCase{"Commit", Commit{"Fix \"quotes\"\nand lines"},
                      R"({"Commit":{"message":"Fix \"quotes\"\nand lines"}})"},
        OperationCase{"CreateBranch", CreateBranch{"feature/x"},
                      R"({"CreateBranch":{"name":"feature/x"}})"},
        OperationCase{"CheckoutBranch", CheckoutBranch{"main"},
                      R"({"CheckoutBranch":{"name":"main"}})"},
        OperationCase{"DeleteBranch", DeleteBranch{"old"}, R"({"DeleteBranch":{"name":"old"}})"},
        OperationCase{"SaveStash", SaveStash{""}, R"({"SaveStash":{"message":""}})"},
        OperationCase{"ApplyStash", ApplyStash{18446744073709551615ULL},
                      R"({"ApplyStash":{"index":18446744073709551615}})"},
        OperationCase{"Fetch", Fetch{"origin"}, R"({"Fetch":{"remote":"origin"}})"},
        OperationCase{"Pull", Pull{"upstream"}, R"({"Pull":{"remote":"upstream"}})"},
        OperationCase{"Push", Push{""}, R"({"Push":{"remote":""}})"},
        OperationCase{"UndoDiscard", UndoDiscard{}, R"("UndoDiscard")"},
        OperationCase{"StageLines", StageLines{"a.txt", "-7,+12-15"},
                      R"({"StageLines":{"path":"a.txt","lines":"-7,+12-15"}})"},
        OperationCase{"UnstageLines", UnstageLines{"d/b c", "+1"},
                      R"({"UnstageLines":{"path":"d/b c","lines":"+1"}})"},
        OperationCase{"DiscardLines", DiscardLines{"x", ""},
                      R"({"DiscardLines":{"path":"x","lines":""}})"}),
    git_client::testing::CaseName{});

// Each case checks three things in turn: the variant's name, the exact encoding under the kind
// "git_client.operation", and a decode back to an equal operation. ApplyStash at the largest
// 64-bit value shows the index keeps its full width. Commit shows a quote and a newline escaped as
// \" and \n, and DiscardLines shows that empty line text still encodes.
TEST_P(OperationJson, EncodesExactlyAndDecodesBack)
{
    auto const& param = GetParam();
    EXPECT_EQ(operation_name(param.operation), param.name);

    auto encoded = encode_operation(param.operation);
    ASSERT_TRUE(encoded.is_ok()) << encoded.error().chain();
    EXPECT_EQ(encoded.value().kind, "git_client.operation");
    EXPECT_EQ(encoded.value().json, param.json);

    auto decoded = decode_operation(param.json);
    ASSERT_TRUE(decoded.is_ok()) << decoded.error().chain();
    EXPECT_EQ(decoded.value(), param.operation);
}

// Pins the positions of chosen variants: ShowChanges is first, the three line variants take 20 to
// 22, and UndoDiscard comes right after Push. Adding or reordering alternatives shifts these
// numbers.
TEST(OperationJson, VariantIndexesFollowTheTable)
{
    EXPECT_EQ(GitClientOperation(ShowChanges{}).index(), 0u);
    EXPECT_EQ(GitClientOperation(OpenCommit{}).index(), 4u);
    EXPECT_EQ(GitClientOperation(StageAll{}).index(), 5u);
    EXPECT_EQ(GitClientOperation(ApplyStash{}).index(), 15u);
    EXPECT_EQ(GitClientOperation(Push{}).index(), 18u);
    EXPECT_EQ(GitClientOperation(UndoDiscard{}).index(), 19u);
    EXPECT_EQ(GitClientOperation(StageLines{}).index(), 20u);
    EXPECT_EQ(GitClientOperation(UnstageLines{}).index(), 21u);
    EXPECT_EQ(GitClientOperation(DiscardLines{}).index(), 22u);
}

// Like OperationCase, except that the action has no name check here.
struct ActionCase {
    std::string name;
    GitClientAction action;
    std::string json;
};

class ActionJson : public ::testing::TestWithParam<ActionCase> {};

// Covers both layout texts and each boolean action, with true and false values among them.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, ActionJson,
    ::testing::Values(ActionCase{"SetDiffLayoutSplit", SetDiffLayout{"split"},
                                 R"({"SetDiffLayout":{"layout":"split"}})"},
                      ActionCase{"SetDiffLayoutUnified", SetDiffLayout{"unified"},
                                 R"({"SetDiffLayout":{"layout":"unified"}})"},
                      ActionCase{"SetShowWhitespace", SetShowWhitespace{true},
                                 R"({"SetShowWhitespace":{"on":true}})"},
                      ActionCase{"SetSyntaxHighlight", SetSyntaxHighlight{false},
                                 R"({"SetSyntaxHighlight":{"on":false}})"},
                      ActionCase{"SetWrapLines", SetWrapLines{true},
                                 R"({"SetWrapLines":{"on":true}})"}),
    git_client::testing::CaseName{});

// encode_action returns the payload itself, not a Result, so an action cannot fail to encode. Its
// kind is "git_client.action".
TEST_P(ActionJson, EncodesExactlyAndDecodesBack)
{
    auto const& param = GetParam();
    auto encoded = encode_action(param.action);
    EXPECT_EQ(encoded.kind, "git_client.action");
    EXPECT_EQ(encoded.json, param.json);

    auto decoded = decode_action(param.json);
    ASSERT_TRUE(decoded.is_ok()) << decoded.error().chain();
    EXPECT_EQ(decoded.value(), param.action);
}

// The members of the field object may come in any order, and white space may surround any token,
// including the whole text.
TEST(OperationJson, DecodingIgnoresMemberOrderAndWhiteSpace)
{
    auto decoded =
        decode_operation(" {\n \"OpenChange\" : { \"path\" : \"b\", \"area\" : \"staged\" } } ");
    ASSERT_TRUE(decoded.is_ok()) << decoded.error().chain();
    EXPECT_EQ(decoded.value(), GitClientOperation(OpenChange{"staged", "b"}));
}

// A commit message, a branch name or a remote that is not valid UTF-8 is refused with a message
// that mentions "UTF-8". Paths are handled differently, as the next test shows.
TEST(OperationJson, TextThatIsNotUtf8CannotBeEncoded)
{
    for (GitClientOperation operation :
         {GitClientOperation(Commit{"bad\xff"}), GitClientOperation(CreateBranch{"bad\xff"}),
          GitClientOperation(Fetch{"bad\xff"})}) {
        auto encoded = encode_operation(operation);
        ASSERT_TRUE(encoded.is_error()) << operation_name(operation);
        EXPECT_NE(encoded.error().message().find("UTF-8"), std::string::npos)
            << encoded.error().message();
    }
}

// A path that is UTF-8 stays a plain string; any other is written as the hexadecimal of its
// bytes, and both forms decode back to exactly the bytes.
TEST(OperationJson, PathsKeepTheirExactBytes)
{
    // The form is chosen only by UTF-8 validity. A single lead byte with nothing after it goes to
    // hex, a path that looks like braces and "hex" stays a plain string, and valid text containing
    // the replacement character stays plain.
    struct {
        GitClientOperation operation;
        std::string json;
    } const cases[] = {
        {StageFile{"a\xff.txt"}, R"({"StageFile":{"path":{"hex":"61ff2e747874"}}})"},
        {StageFile{"a\xef\xbf\xbd.txt"}, "{\"StageFile\":{\"path\":\"a\xef\xbf\xbd.txt\"}}"},
        {UnstageFile{"a\xff.txt"}, R"({"UnstageFile":{"path":{"hex":"61ff2e747874"}}})"},
        {DiscardFile{std::string("x\x80\0y", 4)}, R"({"DiscardFile":{"path":{"hex":"78800079"}}})"},
        {OpenChange{"untracked", "\xc3"},
         R"({"OpenChange":{"area":"untracked","path":{"hex":"c3"}}})"},
        {DiscardFile{"plain {hex}.txt"}, R"({"DiscardFile":{"path":"plain {hex}.txt"}})"},
    };
    for (auto const& c : cases) {
        // Labels every failure in this pass of the loop with the case's JSON.
        SCOPED_TRACE(c.json);
        auto encoded = encode_operation(c.operation);
        ASSERT_TRUE(encoded.is_ok()) << encoded.error().chain();
        EXPECT_EQ(encoded.value().json, c.json);
        auto decoded = decode_operation(c.json);
        ASSERT_TRUE(decoded.is_ok()) << decoded.error().chain();
        EXPECT_EQ(decoded.value(), c.operation);
    }
}

// The hex text must be lowercase, have an even length and hold only digits and a to f, and each of
// these faults gets the first message. Any other shape gets the second message: a different member
// name, an extra member, a number under "hex", or a path that is neither a string nor an object.
TEST(OperationJson, MalformedPathObjectsAreRefused)
{
    struct {
        char const* json;
        char const* message;
    } const cases[] = {
        {R"({"StageFile":{"path":{"hex":"6g"}}})",
         R"(member "hex" of field "path" of "StageFile" must be lowercase hexadecimal, two digits per byte)"},
        {R"({"StageFile":{"path":{"hex":"ABCD"}}})",
         R"(member "hex" of field "path" of "StageFile" must be lowercase hexadecimal, two digits per byte)"},
        {R"({"StageFile":{"path":{"hex":"616"}}})",
         R"(member "hex" of field "path" of "StageFile" must be lowercase hexadecimal, two digits per byte)"},
        {R"({"StageFile":{"path":{"bytes":"61"}}})",
         R"(field "path" of "StageFile" must be a string or an object with one member "hex")"},
        {R"({"StageFile":{"path":{"hex":"61","x":1}}})",
         R"(field "path" of "StageFile" must be a string or an object with one member "hex")"},
        {R"({"StageFile":{"path":{"hex":97}}})",
         R"(field "path" of "StageFile" must be a string or an object with one member "hex")"},
        {R"({"StageFile":{"path":7}})",
         R"(field "path" of "StageFile" must be a string or an object with one member "hex")"},
    };
    for (auto const& c : cases) {
        auto decoded = decode_operation(c.json);
        ASSERT_TRUE(decoded.is_error()) << c.json;
        EXPECT_EQ(decoded.error().message(), c.message) << c.json;
    }
}

// Unlike operations, an action with invalid bytes still encodes, each bad byte becoming a
// replacement character. A layout of that kind is not exactly "split", so apply_settings_action
// would store "unified".
TEST(ActionJson, TextThatIsNotUtf8IsWrittenWithReplacementCharacters)
{
    auto encoded = encode_action(SetDiffLayout{"spl\xffit"});
    EXPECT_EQ(encoded.json, "{\"SetDiffLayout\":{\"layout\":\"spl\xef\xbf\xbdit\"}}");
}

// `message` is compared in full with the error's message().
struct DecodeErrorCase {
    std::string name;
    std::string json;
    std::string message;
};

class OperationDecodeError : public ::testing::TestWithParam<DecodeErrorCase> {};

// The refusals cover names (matched by case), using the bare-name form for a variant with fields
// or the object form for one without, missing or mistyped fields, an index that is negative,
// fractional or given as text, and a top level that is neither a name nor a one-member object.
INSTANTIATE_TEST_SUITE_P(
    Refusals, OperationDecodeError,
    ::testing::Values(
        DecodeErrorCase{"UnknownName", R"("ShowEverything")",
                        R"(unknown variant "ShowEverything")"},
        DecodeErrorCase{"UnknownObjectName", R"({"Rebase":{"onto":"main"}})",
                        R"(unknown variant "Rebase")"},
        DecodeErrorCase{"NamesAreCaseSensitive", R"("showchanges")",
                        R"(unknown variant "showchanges")"},
        DecodeErrorCase{"FieldVariantGivenByName", R"("Commit")",
                        R"(variant "Commit" needs its fields)"},
        DecodeErrorCase{"UnitVariantGivenWithFields", R"({"StageAll":{}})",
                        R"(variant "StageAll" takes no fields; write it as the string "StageAll")"},
        DecodeErrorCase{"MissingField", R"({"OpenChange":{"path":"a"}})",
                        R"(missing field "area" in "OpenChange")"},
        DecodeErrorCase{"TextFieldGivenAsNumber", R"({"Commit":{"message":5}})",
                        R"(field "message" of "Commit" must be a string)"},
        DecodeErrorCase{"NegativeIndex", R"({"ApplyStash":{"index":-1}})",
                        R"(field "index" of "ApplyStash" must be an unsigned integer)"},
        DecodeErrorCase{"FractionalIndex", R"({"ApplyStash":{"index":1.5}})",
                        R"(field "index" of "ApplyStash" must be an unsigned integer)"},
        DecodeErrorCase{"IndexAsText", R"({"ApplyStash":{"index":"1"}})",
                        R"(field "index" of "ApplyStash" must be an unsigned integer)"},
        DecodeErrorCase{"FieldsNotAnObject", R"({"Fetch":"origin"})",
                        R"(the fields of "Fetch" must be a JSON object)"},
        DecodeErrorCase{"TwoMembers", R"({"ShowChanges":null,"ShowHistory":null})",
                        "expected an object with exactly one member, found 2"},
        DecodeErrorCase{"EmptyObject", "{}", "expected an object with exactly one member, found 0"},
        DecodeErrorCase{"Array", R"(["ShowChanges"])",
                        "expected a variant name or an object with one member"}),
    git_client::testing::CaseName{});

TEST_P(OperationDecodeError, FailsWithItsMessage)
{
    auto decoded = decode_operation(GetParam().json);
    ASSERT_TRUE(decoded.is_error());
    EXPECT_EQ(decoded.error().message(), GetParam().message);
}

// Text that is not JSON at all fails with the JSON reader's own message, which is only checked for
// "parse error".
TEST(OperationDecodeError, MalformedJsonFailsWithTheReadersMessage)
{
    auto decoded = decode_operation(R"({"Commit":)");
    ASSERT_TRUE(decoded.is_error());
    EXPECT_NE(decoded.error().message().find("parse error"), std::string::npos)
        << decoded.error().message();
}

// Actions use the same messages as operations, and an operation name is unknown to the action
// decoder.
TEST(ActionDecodeError, WrongTypesAndNamesAreRefused)
{
    struct {
        char const* json;
        char const* message;
    } const cases[] = {
        {R"({"SetWrapLines":{"on":"yes"}})", R"(field "on" of "SetWrapLines" must be a boolean)"},
        {R"({"SetDiffLayout":{}})", R"(missing field "layout" in "SetDiffLayout")"},
        {R"("ShowChanges")", R"(unknown variant "ShowChanges")"},
    };
    for (auto const& c : cases) {
        auto decoded = decode_action(c.json);
        ASSERT_TRUE(decoded.is_error()) << c.json;
        EXPECT_EQ(decoded.error().message(), c.message) << c.json;
    }
}

// A name or a one-member object gives the variant's name in words, even for an operation payload
// such as "ShowChanges". Anything else, including text that is not JSON, gives "Update".
TEST(ActionContextLabel, NamesTheVariantInWords)
{
    EXPECT_EQ(action_context_label(R"({"SetDiffLayout":{"layout":"split"}})"), "Set diff layout");
    EXPECT_EQ(action_context_label(R"({"SetShowWhitespace":{"on":true}})"), "Set show whitespace");
    EXPECT_EQ(action_context_label(R"("ShowChanges")"), "Show changes");
    EXPECT_EQ(action_context_label(R"({"A":1,"B":2})"), "Update");
    EXPECT_EQ(action_context_label("[1]"), "Update");
    EXPECT_EQ(action_context_label("not json"), "Update");
}

} // namespace
