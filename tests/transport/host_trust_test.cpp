// labels: ssh
// Which host keys the user's known-hosts file trusts, refuses as changed or revokes.
#include "transport/host_trust.h"

#include "base/call_with_deadline.h"
#include "tests/support/fifo.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using testing::TempDir;
using testing::write_file;

// Generates a new key of the given type. Ed25519 keys have a fixed size, so bits stays 0 for them,
// and the P-256 key passes 256. A failed generation is recorded as a test failure, but the
// possibly null key is still wrapped and returned.
SshKeyPtr generate(ssh_keytypes_e type, int bits = 0)
{
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
    return SshKeyPtr(key);
}

// "algorithm base64", as a known-hosts line holds a key.
std::string key_field(ssh_key key)
{
    char* base64 = nullptr;
    // libssh allocates the base64 text. It is copied into the result and then freed with
    // ssh_string_free_char, so nothing is left to release once this returns.
    EXPECT_EQ(ssh_pki_export_pubkey_base64(key, &base64), SSH_OK);
    std::string field = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
    ssh_string_free_char(base64);
    return field;
}

// The server's key, another key of the same algorithm and a key of another algorithm.
struct Keys {
    SshKeyPtr server = generate(SSH_KEYTYPE_ED25519);
    SshKeyPtr other = generate(SSH_KEYTYPE_ED25519);
    SshKeyPtr ecdsa = generate(SSH_KEYTYPE_ECDSA_P256, 256);
};

// The function-local static generates the three keys once, on the first call. Every row and test
// then uses the same keys, so the key written into a file and the key being checked can match.
Keys const& keys()
{
    static Keys const generated;
    return generated;
}

// Replaces {SERVER}, {OTHER} and {ECDSA} with "algorithm base64" of the keys.
std::string expand(std::string text)
{
    std::pair<char const*, ssh_key> const fields[] = {{"{SERVER}", keys().server.get()},
                                                      {"{OTHER}", keys().other.get()},
                                                      {"{ECDSA}", keys().ecdsa.get()}};
    // After each replacement the search starts again from the beginning of the text. This loop
    // ends because the inserted algorithm name and base64 contain no braces: "server {SERVER}\n"
    // becomes "server ssh-ed25519 " followed by the server key's base64 and the line break.
    for (auto const& [placeholder, key] : fields) {
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder))
            text.replace(at, std::strlen(placeholder), key_field(key));
    }
    return text;
}

// One known-hosts text, plus the host and port that HostTrust is asked about; the key checked is
// always keys().server.
struct TrustCase {
    char const* name;
    std::string known_hosts;
    std::string host;
    uint16_t port;
    // Empty when trusted; otherwise the error, or its beginning when it ends with "...".
    std::string expected;
};

constexpr char unknown[] = "unknown SSH host key; verify and add it to ~/.ssh/known_hosts first";
constexpr char revoked[] = "SSH host key is explicitly revoked";
// Ends in "...", so a row using it only needs the error chain to begin with the text before the
// dots.
constexpr char bad_key[] = "invalid SSH public key in ~/.ssh/known_hosts...";
constexpr char unreadable[] = "cannot read ~/.ssh/known_hosts; trust the server explicitly first";

TrustCase const trust_cases[] = {
    {"PlainName", "server {SERVER}\n", "server", 22, ""},
    {"WithComment", "server {SERVER} admin@example\n", "server", 22, ""},
    {"CrLfLines", "other {OTHER}\r\nserver {SERVER}\r\n", "server", 22, ""},
    {"NoFinalLineBreak", "server {SERVER}", "server", 22, ""},
    {"PortInBrackets", "[server]:2222 {SERVER}\n", "server", 2222, ""},
    {"PlainNameOffPort22", "server {SERVER}\n", "server", 2222, unknown},
    {"BracketsOnPort22", "[server]:22 {SERVER}\n", "server", 22, unknown},
    {"IPv6Host", "[::1]:2222 {SERVER}\n", "::1", 2222, ""},
    {"OneOfSeveralPatterns", "alias,server,10.0.0.1 {SERVER}\n", "server", 22, ""},
    {"NamesAreCaseSensitive", "Server {SERVER}\n", "server", 22, unknown},
    {"NoWildcards", "*.example.org {SERVER}\n", "git.example.org", 22, unknown},
    {"NoNegation", "!other {SERVER}\n", "server", 22, unknown},
    {"EmptyFile", "", "server", 22, unknown},
    {"OtherHostOnly", "other {SERVER}\n", "server", 22, unknown},
    {"TabSeparatedNeverMatches", "server\t{SERVER}\n", "server", 22, unknown},
    {"DoubleSpaceShiftsTheKeyField", "server  {SERVER}\n", "server", 22, bad_key},
    {"ChangedKey", "server {OTHER}\n", "server", 22, "Key changed, line 1"},
    {"OldKeyBeforeCurrent", "server {OTHER}\nserver {SERVER}\n", "server", 22,
     "Key changed, line 1"},
    {"CurrentKeyBeforeOld", "server {SERVER}\nserver {OTHER}\n", "server", 22, ""},
    {"OldKeyBehindAnotherAlgorithm", "server {ECDSA}\nserver {OTHER}\nserver {SERVER}\n", "server",
     22, "Key changed, line 2"},
    {"CurrentKeyBeforeOldUnderAnotherName", "alias,server {SERVER}\nserver {OTHER}\n", "server", 22,
     ""},
    {"CommentsAreCounted", "# trusted hosts\nserver {OTHER}\n", "server", 22,
     "Key changed, line 2"},
    {"CommentsAndBlankLinesAreCounted", "# a\n\n# b\nother {OTHER}\nserver {OTHER}\n", "server", 22,
     "Key changed, line 5"},
    {"OtherLinesAreCounted", "\nother {OTHER}\n  # indented\nserver {OTHER}\n", "server", 22,
     "Key changed, line 4"},
    {"OtherAlgorithmIsIgnored", "server {ECDSA}\n", "server", 22, unknown},
    {"OtherAlgorithmBesideTheKey", "server {ECDSA}\nserver {SERVER}\n", "server", 22, ""},
    {"UndecodableMatchingKey", "server ssh-ed25519 AAAA!!!!\n", "server", 22, bad_key},
    {"UndecodableLaterMatchingKey", "server {SERVER}\nserver ssh-ed25519 %%%%\n", "server", 22,
     bad_key},
    {"UndecodableKeyOfAnotherHost", "other ssh-ed25519 %%%%\nserver {SERVER}\n", "server", 22, ""},
    {"UnknownAlgorithmInBlob", "server ssh-ed25519 AAAACG5vbnNlbnNl\n", "server", 22, bad_key},
    {"TooFewFields", "server ssh-ed25519\n", "server", 22, unknown},
    {"RevokedForAnyHost", "@revoked other {SERVER}\nserver {SERVER}\n", "server", 22, revoked},
    {"RevokedAfterTrust", "server {SERVER}\n@revoked * {SERVER}\n", "server", 22, revoked},
    {"RevokedWithWhitespaceRuns", "server {SERVER}\n@revoked\t other  {SERVER}", "server", 22,
     revoked},
    {"EveryRevokedLineIsChecked", "@revoked a {OTHER}\n@revoked b {SERVER}\nserver {SERVER}\n",
     "server", 22, revoked},
    {"RevokedOtherKey", "@revoked * {OTHER}\nserver {SERVER}\n", "server", 22, ""},
    {"MalformedRevokedLine", "server {SERVER}\n@revoked other ssh-ed25519\n", "server", 22,
     "malformed revoked SSH host key"},
    {"UndecodableRevokedKey", "@revoked * ssh-ed25519 !!!!\nserver {SERVER}\n", "server", 22,
     bad_key},
    {"RevokedMarkerNeverTrusts", "@revoked server {OTHER}\n", "server", 22, unknown},
    {"CertificateAuthorityNeverMatches", "@cert-authority server {SERVER}\n", "server", 22,
     unknown},
    {"NotUtf8", "server {SERVER}\n# caf\xe9\n", "server", 22, unreadable},
};

// Failure messages name the row rather than dumping its bytes.
void PrintTo(TrustCase const& row, std::ostream* out)
{
    *out << row.name;
}

class HostTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(HostTrustTest, Decides)
{
    TrustCase const& row = GetParam();
    TempDir dir;
    write_file(dir.path() / "known_hosts", expand(row.known_hosts));
    // HostTrust reads the path it is given, even though its messages name ~/.ssh/known_hosts.
    HostTrust trust(dir.path() / "known_hosts", row.host, row.port);
    auto result = trust.check_server_key(keys().server.get());
    std::string const& expected = row.expected;
    if (expected.empty()) {
        EXPECT_OK(result);
        return;
    }
    // Stops the row when the result is trusted but an error was expected, before error() is called
    // on a success.
    ASSERT_TRUE(result.is_error()) << "trusted";
    // For bad_key, the three dots are dropped and the chain only has to begin "invalid SSH public
    // key in ~/.ssh/known_hosts"; any detail after that is accepted.
    if (expected.ends_with("..."))
        EXPECT_TRUE(result.error().chain().starts_with(expected.substr(0, expected.size() - 3)))
            << result.error().chain();
    else
        EXPECT_EQ(result.error().chain(), expected);
}

// Each row's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(KnownHosts, HostTrustTest, ::testing::ValuesIn(trust_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(HostTrustFileTest, AMissingOrUnreadableFileRefusesEveryServer)
{
    TempDir dir;
    // A path that does not exist and a directory in place of the file give the same message.
    for (auto const& path : {dir.path() / "missing", dir.path()}) {
        HostTrust trust(path, "server", 22);
        auto result = trust.check_server_key(keys().server.get());
        ASSERT_TRUE(result.is_error()) << path;
        EXPECT_EQ(result.error().chain(), unreadable) << path;
    }
}

// A FIFO (or any file that is not a regular one) in place of the file is refused at once, not
// waited on: nothing would ever end that wait.
TEST(HostTrustFileTest, AFifoInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    TempDir dir;
    testing::FifoInPlaceOfFile fifo(dir.path() / "known_hosts");
    auto result =
        HostTrust(dir.path() / "known_hosts", "server", 22).check_server_key(keys().server.get());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().chain(), unreadable);
}

// The file is read within the connection's time limit: past its deadline the check gives up
// with the time-out as its kind, which the session reports as its own time-out.
TEST(HostTrustFileTest, TheReadKeepsToTheConnectionDeadline)
{
    TempDir dir;
    write_file(dir.path() / "known_hosts", expand("server {SERVER}\n"));
    // Both checks share one starting instant. Thirty seconds after it leaves plenty of time, while
    // the instant itself has already been reached by the time the second check starts reading.
    auto const now = HostTrust::Clock::now();
    auto within =
        HostTrust(dir.path() / "known_hosts", "server", 22, now + std::chrono::seconds(30))
            .check_server_key(keys().server.get());
    EXPECT_OK(within);
    auto past = HostTrust(dir.path() / "known_hosts", "server", 22, now)
                    .check_server_key(keys().server.get());
    ASSERT_TRUE(past.is_error());
    EXPECT_TRUE(past.error().has_own(DeadlineCallRefusal::TimedOut)) << past.error().chain();
}

// The file has no entry for the server, so the check refuses it; the byte comparison afterwards
// shows the refusal added nothing to the file.
TEST(HostTrustFileTest, NeverWritesTheFile)
{
    TempDir dir;
    std::string const text = expand("other {OTHER}\n");
    write_file(dir.path() / "known_hosts", text);
    auto result =
        HostTrust(dir.path() / "known_hosts", "server", 22).check_server_key(keys().server.get());
    EXPECT_TRUE(result.is_error());
    EXPECT_EQ(testing::read_file(dir.path() / "known_hosts"), text);
}

// Entries hashed by OpenSSH itself ("|1|salt|hash") match only the name they were made for.
TEST(HostTrustFileTest, HashedEntriesFromSshKeygen)
{
    TempDir dir;
    auto const file = dir.path() / "known_hosts";
    write_file(file, expand("[127.0.0.1]:2222 {SERVER}\nserver {OTHER}\n"));
    auto hashed = testing::run_command({"ssh-keygen", "-H", "-f", file.string()});
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    std::string const text = testing::read_file(file);
    ASSERT_TRUE(text.starts_with("|1|")) << text;
    ASSERT_EQ(text.find("127.0.0.1"), std::string::npos) << text;

    struct HashedCase {
        std::string host;
        uint16_t port;
        std::string expected;
    };
    HashedCase const cases[] = {
        {"127.0.0.1", 2222, ""},
        {"127.0.0.1", 2223, unknown},
        {"127.0.0.1", 22, unknown},
        {"server", 22, "Key changed, line 2"},
    };
    for (auto const& row : cases) {
        auto result = HostTrust(file, row.host, row.port).check_server_key(keys().server.get());
        if (row.expected.empty())
            EXPECT_OK(result);
        else
            EXPECT_EQ(result.is_error() ? result.error().chain() : "trusted", row.expected)
                << row.port;
    }
}

TEST(HostTrustPatternTest, MatchesHashedAndPlainNames)
{
    // HMAC-SHA1 with the salt "salt" over "[server]:2222", as OpenSSH writes it.
    std::string const hashed = "|1|c2FsdA==|Hh8Ga1s2Pxf4qTaerda2+V+6nqQ=";
    struct PatternCase {
        std::string pattern;
        std::string name;
        bool matches;
    };
    PatternCase const cases[] = {
        {hashed, "[server]:2222", true},
        {hashed, "server", false},
        {hashed, "[server]:22222", false},
        {"|1|c2FsdA==", "[server]:2222", false},
        {"|1|not base64|Hh8Ga1s2Pxf4qTaerda2+V+6nqQ=", "[server]:2222", false},
        {"server", "server", true},
        {"server", "server2", false},
    };
    // A pattern with no hash part, or one whose salt is not base64, simply fails to match. Plain
    // names must match whole, so "server" does not match "server2".
    for (auto const& row : cases)
        EXPECT_EQ(known_hosts_pattern_matches(row.pattern, row.name), row.matches)
            << row.pattern << " " << row.name;
}

} // namespace
} // namespace git_client
