#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace git_client {

class HttpResponse;
struct HttpState;
struct HttpCredentials;

// True when one of the WWW-Authenticate values offers the Basic scheme. Values that are
// not visible ASCII are ignored; a value may hold several comma-separated challenges.
bool offers_basic_authentication(std::vector<std::string> const& challenges);

// Answers a 401: checks that the server offers Basic, then asks the state's credential
// helpers within the helper budget and the operation's deadline. Fails when the server wants
// another scheme, a helper misbehaves, or no helper supplied both user name and password.
[[nodiscard]] Result<HttpCredentials> acquire_http_credentials(HttpResponse const& response,
                                                               HttpState const& state);

} // namespace git_client
