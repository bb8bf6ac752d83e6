// labels: http network
#include "transport/http_client.h"

#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace git_client {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// 4 × 1024 × 1024 bytes, the default limit that the "exceeds 4 MiB" row reports.
constexpr size_t four_mib = 4'194'304;

// A PEM certificate followed by comment text up to exactly `size` bytes.
std::string padded_bundle(std::string const& certificate, size_t size)
{
    std::string text = certificate;
    // Appends 32-byte comment lines, cutting the last one short to land exactly on size. That last
    // line's final byte is then turned into a line break, so the file still ends in one without
    // changing length: with 5 bytes left, "# pad" is added and becomes "# pa\n". If the
    // certificate already reaches size, nothing is added.
    while (text.size() < size) {
        std::string line = "# padding outside any PEM block\n";
        text += line.substr(0, std::min(line.size(), size - text.size()));
    }
    if (text.back() != '\n')
        text.back() = '\n';
    return text;
}

TEST(HttpCaBundle, Table)
{
    TempDir dir;
    std::string certificate = testing::read_file(testing::GitHttpServer::ca_path());
    ASSERT_FALSE(certificate.empty());
    std::string corrupt = certificate;
    // Overwrites 8 bytes starting 10 bytes past the first line break, inside the base64 body after
    // the BEGIN line, with a character outside the base64 alphabet.
    corrupt.replace(corrupt.find('\n') + 10, 8, "!!!!!!!!");

    // "exact" sits right on the default limit and "over" one byte past it, so the bound is tested
    // from both sides.
    write_file(dir.path() / "exact", padded_bundle(certificate, four_mib));
    write_file(dir.path() / "over", padded_bundle(certificate, four_mib + 1));
    write_file(dir.path() / "two", certificate + certificate);
    write_file(dir.path() / "no-certificate", "just some text\n");
    write_file(dir.path() / "empty", "");
    write_file(dir.path() / "corrupt", corrupt);
    // A directory and a FIFO, which must both be refused as not regular files.
    fs::create_directories(dir.path() / "directory");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        char const* file;
        size_t certificates;
        char const* error;
    } const cases[] = {
        {"exact", 1, nullptr},
        {"two", 2, nullptr},
        {"over", 0, "Git HTTPS CA bundle exceeds 4 MiB"},
        {"missing", 0, "could not open Git HTTPS CA bundle"},
        {"directory", 0, "Git HTTPS CA bundle must be a regular file"},
        {"fifo", 0, "Git HTTPS CA bundle must be a regular file"},
        {"no-certificate", 0, "Git HTTPS CA bundle contains no certificates"},
        {"empty", 0, "Git HTTPS CA bundle contains no certificates"},
        {"corrupt", 0, "invalid Git HTTPS CA bundle"},
    };
    // These confirm that padded_bundle produced the intended sizes, so the limit rows really test
    // the boundary.
    ASSERT_EQ(fs::file_size(dir.path() / "exact"), four_mib);
    ASSERT_EQ(fs::file_size(dir.path() / "over"), four_mib + 1);
    for (auto const& row : cases) {
        SCOPED_TRACE(row.file);
        // With no second argument, the default 4 MiB limit applies.
        auto bundle = load_ca_bundle((dir.path() / row.file).string());
        if (row.error) {
            ASSERT_TRUE(bundle.is_error());
            EXPECT_EQ(bundle.error().message(), row.error);
            continue;
        }
        ASSERT_OK(bundle);
        EXPECT_EQ(bundle.value().size(), row.certificates);
    }

    // The refusal names the limit that was applied, not the default one.
    struct LimitCase {
        char const* file;
        size_t max_size;
        char const* error;
    } const limits[] = {
        {"exact", 1024 * 1024, "Git HTTPS CA bundle exceeds 1 MiB"},
        {"two", 100, "Git HTTPS CA bundle exceeds 100 bytes"},
    };
    // A limit passed as the second argument replaces the default, and the message states that
    // limit: 1024 × 1024 appears as "1 MiB" and 100 as "100 bytes".
    for (auto const& row : limits) {
        SCOPED_TRACE(row.error);
        auto bundle = load_ca_bundle((dir.path() / row.file).string(), row.max_size);
        ASSERT_TRUE(bundle.is_error());
        EXPECT_EQ(bundle.error().message(), row.error);
    }
}

// The bundle's certificates join the system's roots: a server signed by either is trusted.
TEST(HttpCaBundle, AddsToSystemRoots)
{
    testing::GitHttpServer server;
    TempDir dir;
    fs::path other = dir.path() / "other-ca.pem";
    // A self-signed CA with an unrelated name, valid for one day, that signs nothing the test
    // server uses. It fills whichever trust slot a case wants to leave without the server's
    // signer.
    auto made = testing::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                      (dir.path() / "other.key").string(), "-out", other.string(),
                                      "-days", "1", "-subj", "/CN=unrelated CA"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string test_ca = testing::GitHttpServer::ca_path().string();

    struct Case {
        char const* name;
        std::string system_roots;
        std::optional<std::string> bundle;
        bool trusted;
    } const cases[] = {
        {"signer_in_system_roots", test_ca, std::nullopt, true},
        {"signer_in_bundle", other.string(), test_ca, true},
        {"bundle_does_not_replace_system_roots", test_ca, other.string(), true},
        {"signer_nowhere", other.string(), other.string(), false},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        HttpClientSettings settings;
        // System roots come from a chosen file, so the result does not depend on the machine's own
        // trust store.
        settings.system_roots_file = row.system_roots;
        if (row.bundle) {
            auto bundle = load_ca_bundle(*row.bundle);
            ASSERT_OK(bundle);
            settings.extra_roots = std::make_shared<CaBundle const>(bundle.release_value());
        }
        auto client = HttpClient::create(std::move(settings));
        ASSERT_OK(client);
        HttpRequest request;
        // This repository does not exist, so a 404 answer shows that the TLS handshake, including
        // the certificate check, succeeded.
        request.url = server.url("none.git/info/refs?service=git-upload-pack",
                                 testing::GitHttpServer::Scheme::Https);
        auto sent = client.value()->send(request);
        if (row.trusted) {
            ASSERT_OK(sent);
            EXPECT_EQ(sent.value()->status(), 404);
        } else {
            ASSERT_TRUE(sent.is_error());
            EXPECT_TRUE(sent.error().has_own(HttpSendFailure::Certificate)) << sent.error().chain();
        }
    }
}

} // namespace
} // namespace git_client
