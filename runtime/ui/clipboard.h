#pragma once

#include <string>
#include <string_view>

namespace zarn_ui::clipboard {

// Where clipboard text goes: the window installs the system clipboard; without a window (tests,
// headless frames) the text stays inside the process.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual void set_text(std::string const& text) = 0;
    virtual std::string text() = 0;
};

void set_text(std::string_view text);
std::string text();

// Installs a backend, or the in-process one for null. The caller keeps `backend` alive until it
// installs another.
void install_backend(Backend* backend);

} // namespace zarn_ui::clipboard
