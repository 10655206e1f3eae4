#include "app/signin.h"

#include "app/event_log.h"
#include "app/window.h"
#include "shell/shell.h"

namespace solvane {

void start_sign_in(App& app, const Url& sign_in_url)
{
    std::array<std::uint8_t, VERIFIER_RANDOM_BYTES> random{};
    if (!app.random(random)) return;  // without a secret there is no safe sign-in to start
    auto prepared = prepare_sign_in(sign_in_url, random, app.now());
    random.fill(0);
    if (!prepared) return;

    {
        std::lock_guard lock(app.state.sign_in.mutex);
        app.state.sign_in.pending = std::move(prepared->pending);  // a sign-in started earlier is dropped
    }
    // The query carries the challenge; the log gets the address without it.
    log_line(app, "Anmeldung im Browser: " + log_form(prepared->start_address.href()));
    (void)app.shell.open_default(prepared->start_address.href());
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
        {
            std::lock_guard lock(app.state.sign_in.mutex);
            redeem = take_matching_sign_in(*checked, app.state.sign_in.pending, app.now());
        }
        if (!redeem) {
            log_line(app, "Rücksprung passt zu keiner offenen Anmeldung");
            continue;
        }
        log_line(app, "Anmeldung wird im Fenster übernommen");
        if (const auto window = app.shell.window(MAIN_WINDOW)) (void)window->navigate(*redeem);
        bring_main_window_to_front(app);
    }
}

}  // namespace solvane
