#pragma once

#include "runtime/i18n.h"

#include <span>

namespace git_client {

// The program's localised messages, one resource text per locale.
std::span<zarn_ui::i18n::LocaleResource const> message_resources();

} // namespace git_client
