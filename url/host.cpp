/*
 * Turns the host part of a URL into its serialised text. parse_host chooses the route. Bracketed
 * text goes through parse_ipv6 and serialize_ipv6. Opaque hosts are only checked and
 * percent-encoded. Domains are percent-decoded, converted label by label to ASCII through libidn2
 * and, when the last label looks numeric, parsed again as IPv4 and printed in dotted decimal.
 * Every function here works on its arguments alone, with no state kept between calls.
 */
#include "url/host.h"

#include "base/c_handle.h"
#include "base/text.h"
#include "url/ascii.h"
#include "url/percent_encoding.h"
#include "url/url.h"

#include <idn2.h>
#include <optional>
#include <vector>

namespace git_client::url {

namespace {

using Idn2String = CHandle<char, idn2_free>;

// Bytes that no host may hold, opaque or domain; opaque hosts are checked against this list alone.
bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Domains also refuse every C0 control, '%' and DEL. It runs on the converted ASCII text, so any
// '%' still there is refused, whether it failed to form an escape or came from decoding "%25".
bool is_forbidden_domain_code_point(char c)
{
    // The unsigned view keeps bytes above 0x7F from reading as negative where char is signed, so
    // only 0x00 to 0x1F match the range test.
    auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// One part of an IPv4 host. Values beyond 32 bits saturate: such a part is refused anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    // A lone "0" stays decimal because the octal branch needs two bytes; "010" reads as octal 8
    // and "0x1F" as 31.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        // "0x" with nothing after leaves an empty input, the loop does not run, and the part reads
        // as 0.
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        if (digit < 0)
            return std::nullopt;
        value = value * radix + digit;
        // Any accepted value fits in 32 bits, so capping at 2^40 keeps the multiply from
        // overflowing uint64_t while the caller still refuses the part.
        if (value > (uint64_t(1) << 40))
            value = uint64_t(1) << 40;
    }
    return value;
}

bool ends_in_a_number(std::string_view domain)
{
    auto parts = split_at(domain, '.');
    // One trailing dot is ignored, so "a.1." checks "1"; an input whose only part is empty is not
    // a number.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(c);
    // Either test sends the host on to parse_ipv4, which may still fail it: "foo.0x" ends in a
    // number ("0x" reads as 0) but "foo" is refused there.
    return all_digits || parse_ipv4_number(last).has_value();
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Splits at the four code points that UTS #46 maps to a full stop: ".", U+3002, U+FF0E and
// U+FF61 (the last three are three bytes long in UTF-8).
std::vector<std::string_view> split_domain_labels(std::string_view domain)
{
    static constexpr std::string_view wide_stops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E",
                                                      "\xEF\xBD\xA1"};
    std::vector<std::string_view> labels;
    size_t start = 0;
    // A label ends wherever any of the stops begins; text with no stop gives one label, and a
    // trailing stop gives a final empty label, so "a." yields "a" and "".
    for (size_t index = 0; index < domain.size();) {
        size_t stop_length = domain[index] == '.' ? 1 : 0;
        for (auto stop : wide_stops) {
            if (domain.substr(index, stop.size()) == stop)
                stop_length = stop.size();
        }
        if (stop_length == 0) {
            ++index;
            continue;
        }
        labels.push_back(domain.substr(start, index - start));
        index += stop_length;
        start = index;
    }
    labels.push_back(domain.substr(start));
    return labels;
}

// ß, ς, ZWNJ and ZWJ: the only code points that transitional processing treats differently.
bool contains_deviation(std::string_view label)
{
    static constexpr std::string_view deviations[] = {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C",
                                                      "\xE2\x80\x8D"};
    for (auto deviation : deviations) {
        if (label.find(deviation) != std::string_view::npos)
            return true;
    }
    return false;
}

// Runs libidn2 on the NUL-terminated label and writes output only on success, leaving it untouched
// otherwise; the libidn2 return code goes back unchanged.
int idna_to_ascii(std::string const& label, int flags, std::string& output)
{
    char* converted = nullptr;
    int rc = idn2_to_ascii_8z(label.c_str(), &converted, flags);
    // The buffer is handed to the idn2_free handle before rc is tested, so success and failure go
    // through the same handle, and the text is copied out while the handle still holds it.
    Idn2String owned(converted);
    if (rc == IDN2_OK)
        output = owned.get();
    return rc;
}

// One label through libidn2's UTS #46 processing; plain ASCII labels are only lowercased.
Result<std::string> label_to_ascii(std::string_view label)
{
    if (is_ascii(label)) {
        std::string lower;
        for (char c : label)
            lower.push_back(ascii_lower(c));
        return lower;
    }
    // libidn2 reads a C string: a NUL would cut the label short, and it is forbidden anyway.
    if (label.find('\0') != std::string_view::npos)
        return Error("invalid character in host");
    std::string text(label);
    std::string output;
    int rc = idna_to_ascii(text, IDN2_NONTRANSITIONAL, output);
    // Nontransitional processing in libidn2 also applies IDNA2008's disallowed list, which
    // refuses symbols that UTS #46 keeps (U+2603, emoji). Transitional processing checks
    // UTS #46's own validity table instead, and gives the same result when the label holds
    // none of the four deviation code points.
    if (rc == IDN2_DISALLOWED && !contains_deviation(text))
        rc = idna_to_ascii(text, IDN2_TRANSITIONAL, output);
    // Any other code fails the label, keeping libidn2's own message as the inner error.
    if (rc != IDN2_OK)
        return Error("invalid international domain name", Error(idn2_strerror(rc)));
    return output;
}

// Opaque hosts keep their case; forbidden host bytes are refused, other controls and bytes above
// 0x7E become "%XX", and an empty input gives an empty host.
Result<std::string> parse_opaque_host(std::string_view input)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(c))
            return Error("invalid character in host");
    }
    return percent_encode(input, EncodeSet::C0Control);
}

} // namespace

// Reads up to eight 16-bit pieces of one to four hex digits, separated by ':'. compress records
// the piece index where "::" stood, and the pieces read after it move to the end of the array once
// the text is read, leaving zeros in the gap. A trailing dotted quad fills two pieces. For "::1",
// compress is 1, piece 1 gets 1, and one swap moves it into piece 7.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<uint16_t, 8> address{};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t pointer = 0;
    // Past the end it yields '\0', so one-byte lookahead needs no separate bounds test.
    auto at = [&](size_t index) { return index < input.size() ? input[index] : '\0'; };
    auto at_end = [&] { return pointer >= input.size(); };
    Error const invalid("invalid IPv6 address");

    // A leading ':' is only valid as the start of "::".
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':' || pointer + 1 >= input.size())
            return invalid;
        pointer += 2;
        compress = ++piece_index;
    }
    while (!at_end()) {
        if (piece_index == 8)
            return invalid;
        // A second "::" is refused.
        if (input[pointer] == ':') {
            if (compress)
                return invalid;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four digits are read; a fifth leaves the pointer on a hex digit, which is
        // neither ':' nor '.' and fails below.
        while (length < 4 && !at_end() && is_ascii_hex_digit(input[pointer])) {
            value = value * 16 + hex_value(input[pointer]);
            ++pointer;
            ++length;
        }
        // A '.' after the digits means they began an IPv4 part, so the pointer steps back over
        // them and they are read again as decimal.
        if (!at_end() && input[pointer] == '.') {
            if (length == 0)
                return invalid;
            pointer -= length;
            // The dotted quad needs two free pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6)
                return invalid;
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[pointer] != '.' || numbers_seen >= 4)
                        return invalid;
                    ++pointer;
                }
                if (at_end() || !is_ascii_digit(input[pointer]))
                    return invalid;
                while (!at_end() && is_ascii_digit(input[pointer])) {
                    unsigned number = input[pointer] - '0';
                    // A part may not have a leading zero: "01" fails on its second digit, while
                    // "0" alone is kept.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return invalid;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return invalid;
                    ++pointer;
                }
                // Each pair of numbers fills one piece: "1.2" gives 1 * 0x100 + 2 = 258, and
                // piece_index advances after the second and fourth number.
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return invalid;
            // Nothing may follow the dotted quad, so the outer loop ends here.
            break;
        }
        // A ':' must be followed by more text, so "1:" is refused.
        if (!at_end() && input[pointer] == ':') {
            ++pointer;
            if (at_end())
                return invalid;
        } else if (!at_end()) {
            return invalid;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    // Pieces read after "::" are swapped to the end, last first. For "1::2", compress is 2 and
    // piece_index is 3, so one swap moves piece 2 into piece 7, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid;
    }
    return address;
}

std::string serialize_ipv6(std::array<uint16_t, 8> const& address)
{
    // Compress the first of the longest runs of two or more zero pieces.
    std::optional<size_t> compress;
    // Starting at 1 means a lone zero piece is never compressed, and the strict comparison keeps
    // the first of equal runs: 1:0:0:2:0:0:3:4 compresses at piece 1, as "1::2:0:0:3:4".
    size_t longest = 1;
    for (size_t start = 0; start < 8;) {
        if (address[start] != 0) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - start > longest) {
            longest = end - start;
            compress = start;
        }
        start = end;
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string output;
    bool ignore_zero = false;
    // After the "::" marker, ignore_zero skips the rest of the zero run, and the first nonzero
    // piece ends it.
    for (size_t index = 0; index < 8; ++index) {
        if (ignore_zero && address[index] == 0)
            continue;
        ignore_zero = false;
        if (compress == index) {
            // At index 0 no colon comes before, so both are written; elsewhere the previous piece
            // already wrote one.
            output += index == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        // Digits are added from the low nibble up, with no leading zeros; a zero piece leaves the
        // string empty and is printed as "0".
        for (unsigned value = address[index]; value != 0; value >>= 4)
            piece.insert(piece.begin(), digits[value & 0xF]);
        output += piece.empty() ? "0" : piece;
        if (index != 7)
            output += ':';
    }
    return output;
}

Result<uint32_t> parse_ipv4(std::string_view input)
{
    auto parts = split_at(input, '.');
    // One trailing dot is dropped, so "1.2.3.4." still has four parts.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    Error const invalid("invalid IPv4 address");
    if (parts.size() > 4)
        return invalid;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return invalid;
        numbers.push_back(*number);
    }
    for (size_t index = 0; index + 1 < numbers.size(); ++index) {
        if (numbers[index] > 255)
            return invalid;
    }
    // With n parts, the last may use 5 - n bytes, so a single part may go up to 2^32 - 1.
    if (numbers.back() >= (uint64_t(1) << (8 * (5 - numbers.size()))))
        return invalid;
    uint64_t address = numbers.back();
    for (size_t index = 0; index + 1 < numbers.size(); ++index)
        address += numbers[index] << (8 * (3 - index));
    return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address)
{
    std::string output;
    // Bytes are written from the most significant down, each in decimal.
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            output += '.';
    }
    return output;
}

Result<std::string> domain_to_ascii(std::string_view domain)
{
    // Labels are converted one by one. A plain ASCII label is only lowercased, as UTS #46 maps
    // it; that includes labels already in Punycode form, which browsers pass through as well.
    std::string ascii;
    bool first = true;
    for (auto label : split_domain_labels(domain)) {
        if (!first)
            ascii += '.';
        first = false;
        ascii += TRY(label_to_ascii(label));
    }
    // Only a domain whose labels all convert to nothing, such as an empty one, is empty here; "."
    // survives as ".".
    if (ascii.empty())
        return Error("empty host");
    // ASCII labels never reach libidn2, so this is where a space or a stray '%' in a domain is
    // refused.
    for (char c : ascii) {
        if (is_forbidden_domain_code_point(c))
            return Error("invalid character in host");
    }
    return ascii;
}

// Brackets are checked before kind, so IPv6 is parsed for domain and opaque hosts alike, and only
// domains are refused when empty.
Result<std::string> parse_host(std::string_view input, HostKind kind)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return Error("invalid IPv6 address");
        auto address = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return "[" + serialize_ipv6(address) + "]";
    }
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return Error("empty host");

    // Decoding first lets "%41" become 'A' and then "a". Any byte, NUL included, can come out of
    // decoding, which label_to_ascii and the forbidden-byte check then handle.
    auto ascii = TRY(domain_to_ascii(percent_decode(input)));
    if (ends_in_a_number(ascii))
        return serialize_ipv4(TRY(parse_ipv4(ascii)));
    return ascii;
}

} // namespace git_client::url
