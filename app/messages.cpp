/*
 * Supplies the program's localised messages as a fixed table of locale resources, each pairing a
 * locale tag with newline-separated "key = text" entries.
 */
#include "app/messages.h"

namespace git_client {

namespace {

// Each entry ends in a newline so the keys stay on separate lines, and adjacent literals join into
// one text, so a message may span several source lines.
constexpr zarn_ui::i18n::LocaleResource resources[] = {
    {"en-US", "git-remote-running = Working with remote…\n"
              "git-remote-busy = Wait for the current remote operation to finish.\n"
              "git-remote-worker-stopped = The remote worker stopped unexpectedly. Check "
              "repository state before retrying.\n"},
    {"de-DE", "git-remote-running = Remote-Vorgang läuft…\n"
              "git-remote-busy = Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.\n"
              "git-remote-worker-stopped = Der Remote-Prozess wurde unerwartet beendet. Prüfe den "
              "Repository-Zustand vor "
              "einem erneuten Versuch.\n"},
};

} // namespace

std::span<zarn_ui::i18n::LocaleResource const> message_resources()
{
    // The span refers to the static array, so it stays valid for the whole run.
    return resources;
}

} // namespace git_client
