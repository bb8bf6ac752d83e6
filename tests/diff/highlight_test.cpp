/*
 * Tests highlight_line, which splits one line into tokens such as Keyword, Type, String, Number,
 * Comment, Punctuation and Plain, with rules chosen by language. Also tests language_for_path,
 * which maps a path's extension to a language name. The parameterised cases check the exact tokens
 * for each rule, and check that token texts are never empty and join back into the line. Two more
 * tests check that each keyword list is exact and that the extension match is exact and
 * case-sensitive.
 */
#include "diff/highlight.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace git_client {

// Lets gtest print a Token in failure messages as its kind number and text. It lives in the
// namespace of Token so that gtest's argument-dependent lookup finds it.
void PrintTo(Token const& token, std::ostream* out)
{
    *out << "{" << static_cast<int>(token.kind) << ", \"" << token.text << "\"}";
}

namespace {

using K = TokenKind;

struct HighlightCase {
    char const* name;
    char const* language;
    std::string line;
    std::vector<Token> expected;
};

// Prints a case by its name alone, so failure output does not dump the whole struct.
void PrintTo(HighlightCase const& c, std::ostream* out)
{
    *out << c.name;
}

class HighlightLine : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(HighlightLine, GivesTheExpectedTokens)
{
    auto const& c = GetParam();
    auto tokens = highlight_line(c.line, c.language);
    EXPECT_EQ(tokens, c.expected);
    // Joining the texts shows that the tokens cover every byte once and in order, including bytes
    // that are not valid UTF-8.
    std::string joined;
    for (auto const& token : tokens) {
        EXPECT_FALSE(token.text.empty());
        joined += token.text;
    }
    EXPECT_EQ(joined, c.line);
}

// A capitalised word that is not a keyword is a Type, so Self, None and Return change kind with
// the language. A line starting with a hash is one Comment in markdown and c. A slash-slash
// comment exists in rust and js but not in python or shell. A punctuation run stops where a
// comment starts. An apostrophe opens a string up to the next apostrophe or the end of the line.
// Numbers take letters, dots and underscores but not a minus. White space next to other symbols or
// invalid bytes joins their plain run.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighlightLine,
    ::testing::Values(
        HighlightCase{"empty_line", "rust", "", {}},
        HighlightCase{"rust_let_with_escaped_quote_and_comment",
                      "rust",
                      R"(let name = "a\"b"; // done)",
                      {{"let", K::Keyword},
                       {" ", K::Plain},
                       {"name", K::Plain},
                       {" ", K::Plain},
                       {"=", K::Punctuation},
                       {" ", K::Plain},
                       {R"("a\"b")", K::String},
                       {";", K::Punctuation},
                       {" ", K::Plain},
                       {"// done", K::Comment}}},
        HighlightCase{"self_type_is_keyword_in_rust", "rust", "Self", {{"Self", K::Keyword}}},
        HighlightCase{"self_type_is_type_elsewhere", "text", "Self", {{"Self", K::Type}}},
        HighlightCase{"none_is_keyword_in_general_list", "python", "None", {{"None", K::Keyword}}},
        HighlightCase{"none_is_type_in_rust", "rust", "None", {{"None", K::Type}}},
        HighlightCase{"keywords_are_case_sensitive", "js", "Return", {{"Return", K::Type}}},
        HighlightCase{"unknown_language_uses_general_list",
                      "cobol",
                      "def f",
                      {{"def", K::Keyword}, {" ", K::Plain}, {"f", K::Plain}}},
        HighlightCase{
            "markdown_heading_is_comment", "markdown", "# Title #1", {{"# Title #1", K::Comment}}},
        HighlightCase{"c_preprocessor_line_is_comment",
                      "c",
                      "#include <a.h>",
                      {{"#include <a.h>", K::Comment}}},
        HighlightCase{"python_floor_division_is_punctuation",
                      "python",
                      "a//b # note",
                      {{"a", K::Plain},
                       {"//", K::Punctuation},
                       {"b", K::Plain},
                       {" ", K::Plain},
                       {"# note", K::Comment}}},
        HighlightCase{"punctuation_run_stops_before_comment",
                      "js",
                      "x+// y",
                      {{"x", K::Plain}, {"+", K::Punctuation}, {"// y", K::Comment}}},
        HighlightCase{"hash_inside_punctuation_run_starts_comment",
                      "c",
                      "a=#b",
                      {{"a", K::Plain}, {"=", K::Punctuation}, {"#b", K::Comment}}},
        HighlightCase{
            "shell_has_no_slash_comments",
            "shell",
            "cd //tmp",
            {{"cd", K::Plain}, {" ", K::Plain}, {"//", K::Punctuation}, {"tmp", K::Plain}}},
        HighlightCase{"arrow_is_one_punctuation_run",
                      "rust",
                      "x->y",
                      {{"x", K::Plain}, {"->", K::Punctuation}, {"y", K::Plain}}},
        HighlightCase{"character_literal_closes_at_next_apostrophe",
                      "rust",
                      "fn f<'a>(x: &'a str)",
                      {{"fn", K::Keyword},
                       {" ", K::Plain},
                       {"f", K::Plain},
                       {"<", K::Punctuation},
                       {"'a>(x: &'", K::String},
                       {"a", K::Plain},
                       {" ", K::Plain},
                       {"str", K::Plain},
                       {")", K::Punctuation}}},
        HighlightCase{"lone_lifetime_runs_to_end_of_line",
                      "rust",
                      "impl<'a> Foo",
                      {{"impl", K::Keyword}, {"<", K::Punctuation}, {"'a> Foo", K::String}}},
        HighlightCase{"quote_after_backslash_does_not_close",
                      "text",
                      R"("a\\" b)",
                      {{R"("a\\" b)", K::String}}},
        HighlightCase{"empty_string_literal", "js", "''x", {{"''", K::String}, {"x", K::Plain}}},
        HighlightCase{"numbers_take_letters_dots_and_underscores",
                      "text",
                      "0x1F 1.5e-3 1_000",
                      {{"0x1F", K::Number},
                       {" ", K::Plain},
                       {"1.5e", K::Number},
                       {"-", K::Punctuation},
                       {"3", K::Number},
                       {" ", K::Plain},
                       {"1_000", K::Number}}},
        HighlightCase{"identifier_with_digits_and_underscore",
                      "text",
                      "_x9 y",
                      {{"_x9", K::Plain}, {" ", K::Plain}, {"y", K::Plain}}},
        HighlightCase{"unicode_words",
                      "text",
                      "café Über 日本語",
                      {{"café", K::Plain},
                       {" ", K::Plain},
                       {"Über", K::Type},
                       {" ", K::Plain},
                       {"日本語", K::Plain}}},
        HighlightCase{"non_ascii_digit_inside_word_and_alone",
                      "text",
                      "x٣ ٣",
                      {{"x٣", K::Plain}, {" ", K::Plain}, {"٣", K::Plain}}},
        HighlightCase{"other_characters_form_plain_runs",
                      "text",
                      "$x `y` \\ → z",
                      {{"$", K::Plain},
                       {"x", K::Plain},
                       {" `", K::Plain},
                       {"y", K::Plain},
                       {"` \\ → ", K::Plain},
                       {"z", K::Plain}}},
        HighlightCase{"invalid_utf8_is_kept_byte_for_byte",
                      "text",
                      "a\xff b",
                      {{"a", K::Plain}, {"\xff ", K::Plain}, {"b", K::Plain}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(HighlightLine, KeywordListsAreExactPerLanguage)
{
    std::vector<std::string> const rust = {
        "fn",     "let",    "mut",    "pub",   "use",      "mod",   "struct", "enum",
        "impl",   "trait",  "for",    "while", "loop",     "if",    "else",   "match",
        "return", "self",   "Self",   "crate", "super",    "as",    "in",     "ref",
        "where",  "const",  "static", "move",  "async",    "await", "dyn",    "type",
        "unsafe", "extern", "true",   "false", "continue", "break", "default"};
    std::vector<std::string> const general = {
        "function", "var",    "const", "let",    "return", "if",    "else", "for",    "while",
        "class",    "import", "from",  "export", "def",    "elif",  "try",  "except", "True",
        "False",    "None",   "null",  "true",   "false",  "new",   "this", "public", "private",
        "static",   "void",   "int",   "string", "bool",   "double"};
    // Gives the kind of a word that comes out as a single token. Comment, which none of these
    // words should ever produce, stands for any other split, so such a split fails every check.
    auto kind_of = [](std::string const& word, char const* language) {
        auto tokens = highlight_line(word, language);
        return tokens.size() == 1 ? tokens[0].kind : K::Comment;
    };
    auto in = [](std::vector<std::string> const& list, std::string const& word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    for (auto const& word : rust) {
        EXPECT_EQ(kind_of(word, "rust"), K::Keyword) << word;
        // A Rust keyword that is not in the general list is no keyword in js. Self becomes a Type
        // like any capitalised word, and the others stay Plain.
        if (!in(general, word)) {
            EXPECT_EQ(kind_of(word, "js"), word == "Self" ? K::Type : K::Plain) << word;
        }
    }
    // Every language other than rust, including text and markdown, uses the general list.
    for (char const* language : {"js", "python", "c", "text", "markdown", "yaml"}) {
        for (auto const& word : general) {
            EXPECT_EQ(kind_of(word, language), K::Keyword) << word << " in " << language;
            // A general keyword missing from the Rust list is not a keyword in rust, so the Rust
            // list replaces the general one rather than adding to it.
            if (!in(rust, word)) {
                EXPECT_NE(kind_of(word, "rust"), K::Keyword) << word;
            }
        }
    }
    // Near misses are plain words.
    for (char const* word : {"fns", "le", "selfish", "functions", "Null", "nil", "elseif"}) {
        EXPECT_NE(kind_of(word, "rust"), K::Keyword) << word;
        EXPECT_NE(kind_of(word, "js"), K::Keyword) << word;
    }
}

struct LanguageCase {
    char const* path;
    char const* language;
};

TEST(LanguageForPath, ChoosesByLastExtensionExactly)
{
    // Only the text after the last dot of the file name counts, and case matters, so MAIN.RS and
    // archive.tar.gz are text. A name without a dot, such as rs, is matched whole. A dot in a
    // folder name or at the very end gives text.
    LanguageCase const cases[] = {
        {"src/main.rs", "rust"},
        {"SRC/MAIN.RS", "text"},
        {"Cargo.toml", "toml"},
        {"README.md", "markdown"},
        {"notes.markdown", "markdown"},
        {"package.json", "json"},
        {"a.js", "js"},
        {"a.ts", "js"},
        {"a.jsx", "js"},
        {"a.tsx", "js"},
        {"setup.py", "python"},
        {"x.c", "c"},
        {"x.h", "c"},
        {"x.cpp", "c"},
        {"x.hpp", "c"},
        {"x.cc", "c"},
        {"run.sh", "shell"},
        {"run.bash", "shell"},
        {"ci.yaml", "yaml"},
        {"ci.yml", "yaml"},
        {"archive.tar.gz", "text"},
        {"lib.rs.orig", "text"},
        {"Makefile", "text"},
        {"file.", "text"},
        {"rs", "rust"},
        {"dir.rs/readme", "text"},
        {"", "text"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

} // namespace
} // namespace git_client
