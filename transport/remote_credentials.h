#pragma once

#include <chrono>
#include <git2.h>

namespace git_client {

// The credential state of one remote operation: its configuration and which of the four
// methods libgit2 has already been given, so that repeated requests never loop on one.
class RemoteCredentials {
  public:
    // `config` is the operation's repository configuration; it must outlive this object.
    explicit RemoteCredentials(git_config* config,
                               std::chrono::milliseconds helper_budget = std::chrono::seconds(5))
        : m_config(config), m_helper_budget(helper_budget)
    {
    }

    // Answers one libgit2 credential request: user name and password from the credential
    // helpers, then an SSH agent key, a bare user name, the default credential, each at most
    // once. Returns 0 with `*out` set, or an error code with libgit2's error set.
    int acquire(git_credential** out, char const* url, char const* username_from_url,
                unsigned int allowed_types) noexcept;

  private:
    bool try_helpers(git_credential** out, char const* url, char const* username_from_url);

    git_config* m_config;
    std::chrono::milliseconds m_helper_budget;
    bool m_userpass_tried = false;
    bool m_ssh_key_tried = false;
    bool m_username_tried = false;
    bool m_default_tried = false;
};

// libgit2 credential callback (git_credential_acquire_cb); `payload` is a RemoteCredentials.
int remote_credentials_callback(git_credential** out, char const* url,
                                char const* username_from_url, unsigned int allowed_types,
                                void* payload) noexcept;

} // namespace git_client
