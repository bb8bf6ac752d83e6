#pragma once

// A real smart-HTTP Git server for tests: lighttpd on 127.0.0.1 running `git http-backend`
// over HTTP and HTTPS (certificate from a test CA), with a Basic-auth area.

#include "tests/support/test_support.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace git_client::testing {

class GitHttpServer {
  public:
    enum class Scheme : uint8_t {
        Http = 0,
        Https = 1,
    };
    enum class Access : uint8_t {
        Open = 0,  // "/git/": anyone may fetch and push
        Basic = 1, // "/auth/": Basic authentication as user_name() / password()
    };

    // Starts lighttpd in a fresh directory; throws std::runtime_error when it cannot.
    GitHttpServer();
    // Stops lighttpd and removes the directory with every repository in it.
    ~GitHttpServer();
    GitHttpServer(GitHttpServer const&) = delete;
    GitHttpServer& operator=(GitHttpServer const&) = delete;

    // "http://127.0.0.1:<port>/git/<repository>" and its HTTPS and Basic-auth variants.
    std::string url(std::string_view repository, Scheme scheme = Scheme::Http,
                    Access access = Access::Open) const;

    // The test CA's certificate (PEM) that signed the server's certificate for 127.0.0.1
    // and localhost. The same for every server of the test process.
    static std::filesystem::path ca_path();
    static std::string user_name() { return "alice"; }
    static std::string password() { return "secret"; }

    // A new bare repository served as `name` (for example "repo.git"), with branch "main"
    // as HEAD and pushes over HTTP allowed.
    std::filesystem::path create_bare_repository(std::string const& name) const;
    std::filesystem::path repository_path(std::string const& name) const;
    // Installs `script` (with its "#!" line) as the repository's pre-receive hook.
    void add_pre_receive_hook(std::string const& name, std::string_view script) const;

    // Everything lighttpd logged about requests so far, one line per request
    // (client, host, user, time, request line, status, size, referrer, user agent).
    std::string access_log() const;
    std::filesystem::path const& root() const { return m_root.path(); }

  private:
    bool try_start();
    void stop();

    TempDir m_root{"git-client-http"};
    pid_t m_pid = -1;
    int m_http_port = 0;
    int m_https_port = 0;
};

} // namespace git_client::testing
