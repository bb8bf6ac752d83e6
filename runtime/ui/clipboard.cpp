/*
 * Routes clipboard text through one process-wide backend pointer, guarded by a single mutex so
 * reads, writes and backend swaps never interleave. It starts on a backend that keeps the text in
 * a string inside the process.
 */
#include "runtime/ui/clipboard.h"

#include <mutex>

namespace zarn_ui::clipboard {

namespace {

class InProcessBackend final : public Backend {
  public:
    void set_text(std::string const& text) override { m_text = text; }
    std::string text() override { return m_text; }

  private:
    std::string m_text;
};

std::mutex g_mutex;
InProcessBackend g_in_process;
Backend* g_backend = &g_in_process;

} // namespace

void set_text(std::string_view text)
{
    std::lock_guard lock(g_mutex);
    g_backend->set_text(std::string(text));
}

std::string text()
{
    std::lock_guard lock(g_mutex);
    return g_backend->text();
}

void install_backend(Backend* backend)
{
    std::lock_guard lock(g_mutex);
    // Null restores the in-process backend, so g_backend never becomes null.
    g_backend = backend ? backend : &g_in_process;
}

} // namespace zarn_ui::clipboard
