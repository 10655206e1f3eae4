#include "app/signin.h"

#include "app/event_log.h"
#include "app/notices.h"
#include "app/window.h"
#include "shell/shell.h"

namespace solvane {

void start_sign_in(App& app, const Url& sign_in_url, std::string_view label)
{
    std::array<std::uint8_t, VERIFIER_RANDOM_BYTES> random{};
    if (!app.random(random)) return;  // without a secret there is no safe sign-in to start
    auto prepared = prepare_sign_in(sign_in_url, random, app.now());
    random.fill(0);
    if (!prepared) return;

    std::optional<std::string> earlier_note;
    {
        std::lock_guard lock(app.state.sign_in.mutex);
        app.state.sign_in.pending = std::move(prepared->pending);  // a sign-in started earlier is dropped
        earlier_note = std::exchange(app.state.sign_in.note_window, std::string(label));
    }
    if (earlier_note && *earlier_note != label) close_note(app, *earlier_note);
    // The query carries the challenge; the log gets the address without it. A browser that
    // could not be started is no sign-in that runs: the log and the window say so.
    if (!app.shell.open_default(prepared->start_address.href())) {
        log_line(app, "Anmeldung: Browser konnte nicht geöffnet werden: " + log_form(prepared->start_address));
        show_note(app, label, SIGN_IN_BROWSER_FAILED);
        return;
    }
    log_line(app, "Anmeldung im Browser: " + log_form(prepared->start_address));
    show_note(app, label, SIGN_IN_NOTE);
}

void handle_return_links(App& app, const std::vector<Url>& links)
{
    for (const Url& link : links) {
        const auto checked = check_return_link(link);
        if (!checked) {
            log_line(app, "Rücksprung: unbekannter oder ungültiger Link");
            continue;
        }
        std::optional<Url> redeem;
        std::optional<std::string> note_window;
        {
            std::lock_guard lock(app.state.sign_in.mutex);
            redeem = take_matching_sign_in(*checked, app.state.sign_in.pending, app.now());
            if (redeem) note_window = std::exchange(app.state.sign_in.note_window, std::nullopt);
        }
        if (!redeem) {
            log_line(app, "Rücksprung passt zu keiner offenen Anmeldung");
            // The user came back from the browser and expects to be signed in: the main window
            // (which the second start that brought the link shows) says why not.
            show_note(app, MAIN_WINDOW, SIGN_IN_EXPIRED);
            continue;
        }
        if (note_window && *note_window != MAIN_WINDOW) close_note(app, *note_window);
        close_note(app, MAIN_WINDOW);  // the sign-in's note, or an earlier one that said it expired
        log_line(app, "Anmeldung wird im Fenster übernommen");
        if (const auto window = app.shell.window(MAIN_WINDOW)) (void)window->navigate(*redeem);
        bring_main_window_to_front(app);
    }
}

}  // namespace solvane
