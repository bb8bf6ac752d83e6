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

constexpr size_t four_mib = 4'194'304;

// A PEM certificate followed by comment text up to exactly `size` bytes.
std::string padded_bundle(std::string const& certificate, size_t size)
{
    std::string text = certificate;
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
    corrupt.replace(corrupt.find('\n') + 10, 8, "!!!!!!!!");

    write_file(dir.path() / "exact", padded_bundle(certificate, four_mib));
    write_file(dir.path() / "over", padded_bundle(certificate, four_mib + 1));
    write_file(dir.path() / "two", certificate + certificate);
    write_file(dir.path() / "no-certificate", "just some text\n");
    write_file(dir.path() / "empty", "");
    write_file(dir.path() / "corrupt", corrupt);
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
    ASSERT_EQ(fs::file_size(dir.path() / "exact"), four_mib);
    ASSERT_EQ(fs::file_size(dir.path() / "over"), four_mib + 1);
    for (auto const& row : cases) {
        SCOPED_TRACE(row.file);
        auto bundle = load_ca_bundle((dir.path() / row.file).string());
        if (row.error) {
            ASSERT_TRUE(bundle.is_error());
            EXPECT_EQ(bundle.error().message(), row.error);
            continue;
        }
        ASSERT_OK(bundle);
        EXPECT_EQ(bundle.value().size(), row.certificates);
    }
}

} // namespace
} // namespace git_client
