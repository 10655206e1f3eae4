/*
 * Turns the closing of the main window, ended downloads and short messages into desktop notices or
 * notes over a page. tell_download_result prepares both forms at once: the notice goes to the
 * shell, and its unavailable callback builds a note with the same text and buttons through
 * download_note. Windows are looked up by label at the moment of use, so one that has gone is
 * skipped.
 */
#include "app/notices.h"

#include "app/config.h"
#include "app/window.h"

namespace solvane {

namespace {

// Without a path the note has no buttons, since there is no file to open or show. The action holds
// its own copy of the path, because it runs after this function has returned.
NoteSpec download_note(App& app, std::string text, const std::optional<std::filesystem::path>& path)
{
    NoteSpec note{std::move(text), {}, {}};
    if (!path) return note;
    note.actions = {{std::string(ACTION_OPEN), "Öffnen"}, {std::string(ACTION_REVEAL), "Im Ordner anzeigen"}};
    note.on_action = [&app, file = *path](std::string_view id) {
        if (id == ACTION_OPEN) (void)app.shell.open_default(file_uri(file));
        if (id == ACTION_REVEAL) (void)app.shell.reveal_file(file);
    };
    return note;
}

}  // namespace

void close_main_window(App& app)
{
    const auto main = app.shell.window(MAIN_WINDOW);
    if (!main) return;
    if (!app.tray || !app.tray->is_shown()) {
        // No notification area: a hidden window could not be found again.
        (void)main->minimize();
        return;
    }
    (void)main->hide();
    if (app.background_notice_shown.exchange(true)) return;  // once per run
    app.shell.notify(DesktopNotice{std::string(APP_DISPLAY_NAME), std::string(BACKGROUND_NOTICE), {}, {}, {}});
}

void tell_download_result(App& app, std::string_view label, std::string_view name,
                          const std::optional<std::filesystem::path>& path, bool succeeded)
{
    const std::string text = succeeded ? std::string(name) + std::string(DOWNLOAD_SAVED)
                                       : std::string(DOWNLOAD_FAILED) + std::string(name);
    // A failed download drops the path even if one was given, so neither the notice nor the note
    // offers buttons for a file.
    const std::optional<std::filesystem::path> saved = succeeded ? path : std::nullopt;
    DesktopNotice notice{text, "", {}, {}, {}};
    if (saved) {
        notice.actions = {{std::string(ACTION_OPEN), "Öffnen"}, {std::string(ACTION_REVEAL), "Im Ordner anzeigen"}};
        notice.on_action = [&app, file = *saved](std::string_view id) {
            if (id == ACTION_OPEN) (void)app.shell.open_default(file_uri(file));
            if (id == ACTION_REVEAL) (void)app.shell.reveal_file(file);
        };
    }
    // No notification service: the window that downloaded says it (the main window if it is gone).
    notice.unavailable = [&app, window_label = std::string(label), text, saved] {
        auto window = app.shell.window(window_label);
        if (!window) window = app.shell.window(MAIN_WINDOW);
        if (window) (void)window->show_note(download_note(app, text, saved));
    };
    app.shell.notify(std::move(notice));
}

void show_note(App& app, std::string_view label, std::string_view text)
{
    if (const auto window = app.shell.window(label)) (void)window->show_note(NoteSpec{std::string(text), {}, {}});
}

void close_note(App& app, std::string_view label)
{
    if (const auto window = app.shell.window(label)) (void)window->close_note();
}

std::string file_uri(const std::filesystem::path& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // UTF-8 with forward slashes on every system; a Windows path ("C:/…") gets the empty host's
    // slash in front of its drive.
    const std::u8string generic = path.generic_u8string();
    std::string text(generic.begin(), generic.end());
    if (!text.empty() && text.front() != '/') text.insert(text.begin(), '/');
    std::string uri = "file://";
    // Unsigned, because a byte above 0x7F in a signed char would give a negative index into hex.
    // For 0xC3 the shift gives 12, the digit C, and the mask gives 3.
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

}  // namespace solvane
