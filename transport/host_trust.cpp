#include "transport/host_trust.h"

#include "base/call_with_deadline.h"
#include "base/file_io.h"
#include "base/text.h"
#include "base/utf8.h"

#include <array>
#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace git_client {

namespace {

constexpr char unreadable_message[] =
    "cannot read ~/.ssh/known_hosts; trust the server explicitly first";

// A known-hosts file is a few kilobytes; anything this large is not one.
constexpr size_t max_known_hosts_size = 64 * 1024 * 1024;

// The file's text. Anything but a readable regular file of valid UTF-8 is refused with the
// unreadable message; a FIFO or a device in its place is refused without waiting for it.
Result<std::string> read_known_hosts(std::filesystem::path const& path)
{
    auto text = read_whole_file(path, max_known_hosts_size);
    if (text.is_error() || !is_valid_utf8(text.value()))
        return Error(unreadable_message);
    return text.release_value();
}

// read_known_hosts, given up at `deadline`: even a regular file can stop answering when its
// file system does, and the read cannot be interrupted.
Result<std::string> read_known_hosts(std::filesystem::path const& path,
                                     HostTrust::Clock::time_point deadline)
{
    if (deadline == HostTrust::Clock::time_point::max())
        return read_known_hosts(path);
    return TRY(call_with_deadline([path] { return read_known_hosts(path); }, deadline));
}

// Calls `visit` with every line: split at "\n", a trailing "\r" removed, no empty line after
// a final line break.
template<typename Visit> Result<void> for_each_line(std::string_view text, Visit visit)
{
    while (!text.empty())
        TRY(visit(take_line(text)));
    return {};
}

// Length in bytes of the Unicode white space character at the start of `text`, or 0. The
// text is valid UTF-8.
size_t whitespace_length(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead == ' ' || (lead >= '\t' && lead <= '\r'))
        return 1;
    if (lead == 0xc2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0))
        return 2;
    if (text.size() < 3)
        return 0;
    uint32_t point = ((lead & 0x0fu) << 12) | ((byte(1) & 0x3fu) << 6) | (byte(2) & 0x3fu);
    if ((lead & 0xf0) != 0xe0)
        return 0;
    bool space = point == 0x1680 || (point >= 0x2000 && point <= 0x200a) || point == 0x2028 ||
                 point == 0x2029 || point == 0x202f || point == 0x205f || point == 0x3000;
    return space ? 3 : 0;
}

// Fields separated by runs of white space; empty fields are dropped.
std::vector<std::string_view> split_whitespace(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    size_t i = 0;
    while (i < line.size()) {
        size_t space = whitespace_length(line.substr(i));
        if (space == 0) {
            ++i;
            continue;
        }
        if (i > start)
            fields.push_back(line.substr(start, i - start));
        i += space;
        start = i;
    }
    if (start < line.size())
        fields.push_back(line.substr(start));
    return fields;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard base64, padding optional. Nothing on malformed input.
std::optional<std::string> base64_decode(std::string_view text)
{
    size_t padding = 0;
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 0 && text.size() % 4 != 0)
        return std::nullopt;
    text.remove_suffix(padding);
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = base64_value(c);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

bool same_key(ssh_key a, ssh_key b)
{
    return ssh_key_type(a) == ssh_key_type(b) && ssh_key_cmp(a, b, SSH_KEY_CMP_PUBLIC) == 0;
}

} // namespace

Result<std::filesystem::path> HostTrust::user_known_hosts_path()
{
    std::string home;
    if (char const* variable = std::getenv("HOME"); variable && *variable) {
        home = variable;
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty())
        return Error("no home directory for SSH host trust");
    return std::filesystem::path(home) / ".ssh" / "known_hosts";
}

Result<SshKeyPtr> decode_known_hosts_key(std::string_view base64)
{
    auto blob = base64_decode(base64);
    if (!blob)
        return Error("invalid SSH public key in ~/.ssh/known_hosts: the key is not base64");
    // The blob starts with the algorithm name as an SSH string (32-bit big-endian length).
    if (blob->size() < 4)
        return Error("invalid SSH public key in ~/.ssh/known_hosts: the key is truncated");
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>((*blob)[i]));
    };
    uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length > blob->size() - 4)
        return Error("invalid SSH public key in ~/.ssh/known_hosts: the key is truncated");
    std::string algorithm = blob->substr(4, length);
    ssh_keytypes_e type = ssh_key_type_from_name(algorithm.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN || algorithm.find('\0') != std::string::npos)
        return Error("invalid SSH public key in ~/.ssh/known_hosts: unsupported key type \"" +
                     to_utf8_lossy(algorithm) + "\"");
    std::string terminated(base64);
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(terminated.c_str(), type, &key) != SSH_OK || !key)
        return Error("invalid SSH public key in ~/.ssh/known_hosts: malformed " + algorithm +
                     " key");
    return SshKeyPtr(key);
}

bool known_hosts_pattern_matches(std::string_view pattern, std::string_view name)
{
    if (!pattern.starts_with("|1|"))
        return pattern == name;
    pattern.remove_prefix(3);
    size_t bar = pattern.find('|');
    if (bar == std::string_view::npos)
        return false;
    auto salt = base64_decode(pattern.substr(0, bar));
    auto hash = base64_decode(pattern.substr(bar + 1));
    if (!salt || !hash || hash->size() != 20)
        return false;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int digest_size = 0;
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<unsigned char const*>(name.data()), name.size(), digest.data(),
              &digest_size))
        return false;
    return digest_size == hash->size() &&
           CRYPTO_memcmp(digest.data(), hash->data(), digest_size) == 0;
}

std::string HostTrust::lookup_name() const
{
    if (m_port == 22)
        return m_host;
    return "[" + m_host + "]:" + std::to_string(m_port);
}

Result<void> HostTrust::check_server_key(ssh_key server_key) const
{
    std::string text = TRY(read_known_hosts(m_known_hosts_path, m_deadline));
    TRY(check_revocations(text, server_key));
    if (TRY(find_known_key(text, server_key)))
        return {};
    return Error("unknown SSH host key; verify and add it to ~/.ssh/known_hosts first");
}

Result<void> HostTrust::check_revocations(std::string_view text, ssh_key server_key) const
{
    // A revoked key is refused for every host, so the host field is not consulted, and every
    // "@revoked" line is checked.
    return for_each_line(text, [&](std::string_view line) -> Result<void> {
        auto fields = split_whitespace(line);
        if (fields.empty() || fields[0] != "@revoked")
            return {};
        if (fields.size() < 4)
            return Error("malformed revoked SSH host key");
        SshKeyPtr revoked = TRY(decode_known_hosts_key(fields[3]));
        if (same_key(revoked.get(), server_key))
            return Error("SSH host key is explicitly revoked");
        return {};
    });
}

Result<bool> HostTrust::find_known_key(std::string_view text, ssh_key server_key) const
{
    std::string const name = lookup_name();
    struct Entry {
        size_t number;
        SshKeyPtr key;
    };
    std::vector<Entry> matches;
    // Entry numbers count every line of the file, comments included, so that they name the
    // line a user opens in an editor.
    size_t number = 0;
    TRY(for_each_line(text, [&](std::string_view line) -> Result<void> {
        ++number;
        if (line.starts_with('#'))
            return {};
        // Entries are split at single spaces: a tab never separates fields, and a doubled
        // space shifts the key field.
        auto fields = split_at(line, ' ');
        if (fields.size() < 3)
            return {};
        bool matches_host = false;
        for (auto pattern : split_at(fields[0], ','))
            matches_host = matches_host || known_hosts_pattern_matches(pattern, name);
        if (!matches_host)
            return {};
        matches.push_back({number, TRY(decode_known_hosts_key(fields[2]))});
        return {};
    }));

    // The first entry of the server's algorithm decides, as OpenSSH reads the file: the
    // presented key means trusted, another key means the key changed. A later entry of the
    // same algorithm is never consulted.
    for (auto const& entry : matches) {
        if (ssh_key_type(entry.key.get()) != ssh_key_type(server_key))
            continue;
        if (!same_key(entry.key.get(), server_key))
            return Error("Key changed, line " + std::to_string(entry.number));
        return true;
    }
    return false;
}

} // namespace git_client
