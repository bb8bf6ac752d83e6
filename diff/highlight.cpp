/*
 * Splits one line of source text into coloured tokens by a small rule set per language: a keyword
 * table and one or two line-comment markers, picked by rules_for. highlight_line walks the line
 * with a Cursor that decodes one UTF-8 character at a time. At each token start it tries, in turn,
 * a comment marker, a quoted literal, a number, a word, a run of operator characters and lastly a
 * run of anything else. Each branch moves the cursor and emits the bytes from the token's start.
 * The keyword sets are built on first use and shared through function-local statics.
 */
#include "diff/highlight.h"

#include "diff/unicode.h"

#include "base/utf8.h"

#include <algorithm>
#include <array>

namespace git_client {

namespace {

constexpr std::array<std::string_view, 39> rust_keyword_texts = {
    "fn",    "let",   "mut",    "pub",    "use",   "mod",   "struct",   "enum",  "impl",    "trait",
    "for",   "while", "loop",   "if",     "else",  "match", "return",   "self",  "Self",    "crate",
    "super", "as",    "in",     "ref",    "where", "const", "static",   "move",  "async",   "await",
    "dyn",   "type",  "unsafe", "extern", "true",  "false", "continue", "break", "default",
};

constexpr std::array<std::string_view, 33> general_keyword_texts = {
    "function", "var",    "const", "let",    "return", "if",     "else", "for",    "while",
    "class",    "import", "from",  "export", "def",    "elif",   "try",  "except", "True",
    "False",    "None",   "null",  "true",   "false",  "new",    "this", "public", "private",
    "static",   "void",   "int",   "string", "bool",   "double",
};

// '/' and '#' are operator characters too. highlight_line tests for a comment marker before the
// operator branch, and an operator run stops in front of one, so "//" or "#" opens a comment
// rather than joining punctuation.
constexpr std::string_view operator_characters = "+-*/%=<>!&|^~?:;,.(){}[]@#";

// A keyword list indexed by first letter, so that a word is compared with a few keywords.
class KeywordSet {
  public:
    // Files each word under its first byte. The 0x7F mask keeps the index below 128, and every
    // listed word begins with an ASCII letter, so the mask changes nothing for them. A word must
    // be non-empty, as front() is read.
    template<size_t N> explicit KeywordSet(std::array<std::string_view, N> const& words)
    {
        for (auto word : words)
            m_by_first[static_cast<unsigned char>(word.front()) & 0x7F].push_back(word);
    }

    bool contains(std::string_view word) const
    {
        auto const first = static_cast<unsigned char>(word.front());
        if (first >= 0x80)
            return false;
        auto const& candidates = m_by_first[first];
        return std::find(candidates.begin(), candidates.end(), word) != candidates.end();
    }

  private:
    std::array<std::vector<std::string_view>, 128> m_by_first;
};

KeywordSet const& rust_keywords()
{
    static KeywordSet const set(rust_keyword_texts);
    return set;
}

KeywordSet const& general_keywords()
{
    static KeywordSet const set(general_keyword_texts);
    return set;
}

// Only the first marker_count entries of markers are read. So the empty second marker of the
// one-marker languages never reaches comment_starts, whose front() check needs a non-empty marker.
struct Rules {
    KeywordSet const* keywords;
    std::array<std::string_view, 2> markers;
    size_t marker_count;
};

// Every language but python, shell, yaml and toml, including rust, c and text, treats both "//"
// and "#" as a comment start. Only "rust" gets the Rust keyword list; all others get the general
// one.
Rules rules_for(std::string_view language)
{
    Rules rules{};
    rules.keywords = language == "rust" ? &rust_keywords() : &general_keywords();
    if (language == "python" || language == "shell" || language == "yaml" || language == "toml") {
        rules.markers = {"#", ""};
        rules.marker_count = 1;
    } else {
        rules.markers = {"//", "#"};
        rules.marker_count = 2;
    }
    return rules;
}

// Character classes of ASCII, looked up instead of searched for.
struct AsciiClasses {
    bool op[128] = {};
    constexpr AsciiClasses()
    {
        for (char c : operator_characters)
            op[static_cast<unsigned char>(c)] = true;
    }
};
constexpr AsciiClasses ascii;

bool is_operator(char32_t c)
{
    // The c < 0x80 test comes first and keeps the index inside the 128-entry table.
    return c < 0x80 && ascii.op[c];
}

bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool comment_starts(Rules const& rules, std::string_view rest)
{
    for (size_t m = 0; m < rules.marker_count; ++m) {
        std::string_view const marker = rules.markers[m];
        // Markers are short: look at the first byte before comparing the rest.
        if (!rest.empty() && rest.front() == marker.front() && rest.starts_with(marker))
            return true;
    }
    return false;
}

bool is_keyword(Rules const& rules, std::string_view word)
{
    return rules.keywords->contains(word);
}

// Walks a line one character at a time, remembering the character under the cursor.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : m_text(text) { load(); }

    bool at_end() const { return m_offset >= m_text.size(); }
    size_t offset() const { return m_offset; }
    char32_t current() const { return m_current; }
    std::string_view rest() const { return m_text.substr(m_offset); }

    void advance()
    {
        m_offset += m_length;
        load();
    }

  private:
    void load()
    {
        if (at_end()) {
            m_current = 0;
            m_length = 0;
            return;
        }
        m_length = decode_utf8(m_text, m_offset, m_current);
    }

    std::string_view m_text;
    size_t m_offset = 0;
    size_t m_length = 0;
    char32_t m_current = 0;
};

} // namespace

// Only the text after the last '.' anywhere in the path is compared, and with no '.' the whole
// path is compared. "src/main.rs" gives "rust", while "a.tar.gz" and "Makefile" give "text". A dot
// in a directory name makes the extension include the rest of the path.
std::string_view language_for_path(std::string_view path)
{
    size_t dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Entry {
        std::string_view extension;
        std::string_view language;
    };
    static constexpr Entry table[] = {
        {"rs", "rust"},    {"toml", "toml"}, {"md", "markdown"}, {"markdown", "markdown"},
        {"json", "json"},  {"js", "js"},     {"ts", "js"},       {"jsx", "js"},
        {"tsx", "js"},     {"py", "python"}, {"c", "c"},         {"h", "c"},
        {"cpp", "c"},      {"hpp", "c"},     {"cc", "c"},        {"sh", "shell"},
        {"bash", "shell"}, {"yaml", "yaml"}, {"yml", "yaml"},
    };
    for (auto const& entry : table) {
        if (entry.extension == extension)
            return entry.language;
    }
    return "text";
}

std::vector<Token> highlight_line(std::string_view text, std::string_view language)
{
    Rules const rules = rules_for(language);
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 3 + 1);
    Cursor cursor(text);
    // Each token is the text from its start offset to the cursor's current offset. Since each loop
    // pass starts where the last token ended, the tokens join back into the line.
    auto emit = [&](size_t start, TokenKind kind) {
        tokens.push_back(Token{std::string(text.substr(start, cursor.offset() - start)), kind});
    };

    while (!cursor.at_end()) {
        size_t const start = cursor.offset();
        char32_t const c = cursor.current();

        if (comment_starts(rules, cursor.rest())) {
            tokens.push_back(Token{std::string(text.substr(start)), TokenKind::Comment});
            break;
        }

        // Example with 'a\'b': the backslash becomes previous, so the quote after it is taken as
        // content, and the final quote ends the literal. A literal without a closing quote runs to
        // the end of the line.
        if (c == '"' || c == '\'') {
            // The literal ends at the first matching quote not preceded by a backslash.
            char32_t previous = c;
            cursor.advance();
            while (!cursor.at_end()) {
                char32_t const taken = cursor.current();
                cursor.advance();
                if (taken == c && previous != '\\')
                    break;
                previous = taken;
            }
            emit(start, TokenKind::String);
            continue;
        }

        // Digits, ASCII letters, '_' and '.' all continue a number, so "0x1F", "1_000" and "3.14"
        // are one token each.
        if (is_ascii_digit(c)) {
            while (!cursor.at_end() &&
                   (is_ascii_digit(cursor.current()) || is_ascii_letter(cursor.current()) ||
                    cursor.current() == '_' || cursor.current() == '.'))
                cursor.advance();
            emit(start, TokenKind::Number);
            continue;
        }

        if (is_ascii_letter(c) || c == '_' || (c >= 0x80 && is_unicode_alphabetic(c))) {
            while (!cursor.at_end() &&
                   (cursor.current() == '_' || is_unicode_alphanumeric(cursor.current())))
                cursor.advance();
            std::string_view const word = text.substr(start, cursor.offset() - start);
            TokenKind kind = TokenKind::Plain;
            // A keyword wins over a capital initial. Under the general rules "string" is a Keyword
            // but "String" a Type, and "True" stays a Keyword.
            if (is_keyword(rules, word))
                kind = TokenKind::Keyword;
            else if (is_unicode_uppercase(c))
                kind = TokenKind::Type;
            emit(start, kind);
            continue;
        }

        if (is_operator(c)) {
            cursor.advance();
            while (!cursor.at_end() && is_operator(cursor.current()) &&
                   !comment_starts(rules, cursor.rest()))
                cursor.advance();
            emit(start, TokenKind::Punctuation);
            continue;
        }

        while (!cursor.at_end()) {
            char32_t const d = cursor.current();
            if (is_unicode_alphanumeric(d) || d == '"' || d == '\'' || d == '_' || is_operator(d))
                break;
            cursor.advance();
        }
        // If the first character already meets the stop test without any branch above taking it,
        // it is taken alone so the loop always moves forward.
        if (cursor.offset() == start)
            cursor.advance();
        emit(start, TokenKind::Plain);
    }
    return tokens;
}

} // namespace git_client
