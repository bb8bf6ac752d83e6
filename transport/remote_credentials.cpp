/*
 * Answers libgit2's credential callback for a remote and offers each credential type at most once
 * per RemoteCredentials object. The order is a user name and password from credential helpers,
 * then an SSH key from the agent, a bare user name, and finally default credentials.
 * remote_credentials_callback casts its payload to RemoteCredentials and forwards to acquire. When
 * nothing is left to offer, or an exception is caught, it reports an authentication failure with
 * GIT_EAUTH.
 */
#include "transport/remote_credentials.h"

#include "git2/git2.h"
#include "transport/credential_helper.h"
#include "transport/credential_scope.h"
#include "transport/transport.h"
#include "url/url.h"

#include <optional>
#include <string>

namespace git_client {

// Builds a credential scope from the URL, using libgit2's user name when given, and asks helpers
// within m_helper_budget from now. Only an answer with both user name and password yields a
// credential.
bool RemoteCredentials::try_helpers(git_credential** out, char const* url_text,
                                    char const* username_from_url)
{
    if (!url_text || !m_config)
        return false;
    auto url = url::Url::parse(url_text);
    // Helpers are asked about a host; a URL without one has nothing to ask.
    if (url.is_error() || !url.value().host() || url.value().host()->empty())
        return false;
    auto scope = build_credential_scope(url_text, url.value(), m_config);
    if (scope.is_error())
        return false;
    if (username_from_url)
        scope.value().username = std::string(username_from_url);
    auto answer =
        ask_credential_helpers(scope.value(), std::chrono::steady_clock::now() + m_helper_budget);
    if (answer.is_error() || !answer.value().complete())
        return false;
    return git_credential_userpass_plaintext_new(out, answer.value().username->c_str(),
                                                 answer.value().password->c_str()) == 0;
}

int RemoteCredentials::acquire(git_credential** out, char const* url, char const* username_from_url,
                               unsigned int allowed_types) noexcept
{
    *out = nullptr;
    try {
        // Each flag is set before trying, so a type that was refused is never offered again, and a
        // later call moves on to the next allowed type.
        if ((allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT) && !m_userpass_tried) {
            m_userpass_tried = true;
            if (try_helpers(out, url, username_from_url))
                return 0;
        }
        if ((allowed_types & GIT_CREDENTIAL_SSH_KEY) && !m_ssh_key_tried) {
            m_ssh_key_tried = true;
            // Without a user name from the URL, this step offers nothing and falls through.
            if (username_from_url)
                return git_credential_ssh_key_from_agent(out, username_from_url);
        }
        if ((allowed_types & GIT_CREDENTIAL_USERNAME) && !m_username_tried) {
            m_username_tried = true;
            std::optional<std::string> name;
            if (username_from_url) {
                name = username_from_url;
            } else if (m_config) {
                GitBuf value;
                if (git_config_get_string_buf(value.get(), m_config, "credential.username") == 0)
                    name = std::string(value.view());
            }
            if (name)
                return git_credential_username_new(out, name->c_str());
        }
        if ((allowed_types & GIT_CREDENTIAL_DEFAULT) && !m_default_tried) {
            m_default_tried = true;
            return git_credential_default_new(out);
        }
    } catch (...) {
        // Out of memory: fall through to the refusal.
    }
    // Reached when every allowed type was already tried or gave nothing; *out stays null.
    return set_transport_error(
        Error("authentication failed: configure a Git credential helper or SSH agent"),
        GIT_ERROR_NET, GIT_EAUTH);
}

int remote_credentials_callback(git_credential** out, char const* url,
                                char const* username_from_url, unsigned int allowed_types,
                                void* payload) noexcept
{
    return static_cast<RemoteCredentials*>(payload)->acquire(out, url, username_from_url,
                                                             allowed_types);
}

} // namespace git_client
