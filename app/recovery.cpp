#include "app/recovery.h"

#include "app/app.h"
#include "app/event_log.h"
#include "app/window.h"
#include "core/navigation.h"

namespace solvane {
namespace {

bool is_web_address(const Url& url) { return url.scheme() == "https" || url.scheme() == "http"; }

bool is_trouble_page(const Url& url)
{
    return url.scheme() == ASSET_SCHEME && url.host() == ASSET_SCHEME_HOST &&
           url.pathname() == "/" + std::string(TROUBLE_PAGE);
}

// The page says what happened and nothing more: the window keeps the address it stands for
// and tries that address when the page (or the user, or the tray) asks for it again.
std::optional<Url> trouble_page(App& app, std::string_view kind)
{
    const FormPairs query{{"art", std::string(kind)}};
    return app.shell.built_in_page_url(std::string(TROUBLE_PAGE) + "?" + serialize_form(query));
}

// Runs with the lock held: the timer runs exactly while something waits for the network.
void keep_timer(App& app, RecoveryState& state)
{
    const bool waiting = !state.unreachable.empty() || state.offline_message.has_value();
    if (waiting && state.timer == 0) {
        state.timer = app.shell.start_timer(app.retry_interval, [&app] { retry_now(app); });
    } else if (!waiting && state.timer != 0) {
        app.shell.stop_timer(std::exchange(state.timer, 0));
    }
}

}  // namespace

void start_recovery(App& app)
{
    app.shell.watch_network([&app] { retry_now(app); });
}

void retry_now(App& app)
{
    std::vector<std::string> labels;
    {
        std::lock_guard lock(app.recovery.mutex);
        for (const auto& [label, address] : app.recovery.unreachable) labels.push_back(label);
        if (app.recovery.offline_message && !app.recovery.unreachable.contains(MAIN_WINDOW))
            labels.emplace_back(MAIN_WINDOW);
    }
    // The page itself knows what to try again: the trouble page its address, the setup page `resume`.
    for (const auto& label : labels) {
        const auto window = app.shell.window(label);
        if (window && window->run_script(RETRY_SCRIPT)) continue;
        std::lock_guard lock(app.recovery.mutex);  // a window that is gone waits for nothing
        app.recovery.unreachable.erase(label);
        if (label == MAIN_WINDOW) app.recovery.offline_message.reset();
        keep_timer(app, app.recovery);
    }
}

std::optional<Url> on_load_failed(App& app, std::string_view label, const Url& url, LoadFailure failure)
{
    if (!is_web_address(url)) return std::nullopt;
    std::lock_guard lock(app.recovery.mutex);
    auto& episodes = app.recovery.unreachable;
    if (failure == LoadFailure::Insecure) {
        // Fails closed: the page is never shown; the user may try again (a network that
        // first wants a sign-in of its own breaks every secure connection until then).
        if (const auto found = episodes.find(label); found != episodes.end()) episodes.erase(found);
        keep_timer(app, app.recovery);
        const std::string address = log_form(url);
        const auto seen = app.recovery.insecure.find(label);
        if (seen == app.recovery.insecure.end() || seen->second != address) {
            log_line(app, "Keine sichere Verbindung: " + address);
            app.recovery.insecure.insert_or_assign(std::string(label), address);
        }
        return trouble_page(app, "unsicher");
    }
    const std::string address = log_form(url);
    const auto found = episodes.find(label);
    if (found == episodes.end() || found->second != address) {
        log_line(app, "Seite nicht erreichbar: " + address);
        episodes.insert_or_assign(std::string(label), address);
    }
    keep_timer(app, app.recovery);
    // The cockpit's own gateway answered for it: the user's connection is fine, the cockpit is away.
    return trouble_page(app, failure == LoadFailure::Gateway ? "keine-antwort" : "nicht-erreichbar");
}

std::optional<Url> on_display_ended(App& app, std::string_view label, const Url& url)
{
    log_line(app, "Anzeige neu gestartet: " + log_form(url));
    const auto now = app.now();
    std::lock_guard lock(app.recovery.mutex);
    const auto last = app.recovery.last_crash.find(label);
    const bool calm = last == app.recovery.last_crash.end() || now - last->second > CRASH_CALM;
    app.recovery.last_crash.insert_or_assign(std::string(label), now);
    if (calm) return url;
    return trouble_page(app, "unterbrochen");
}

void note_page_load(App& app, std::string_view label, PageLoad event, const Url& url)
{
    if (event != PageLoad::Finished || is_trouble_page(url)) return;
    std::lock_guard lock(app.recovery.mutex);
    if (is_web_address(url)) app.recovery.insecure.erase(std::string(label));  // the episode is over
    if (const auto found = app.recovery.unreachable.find(label); found != app.recovery.unreachable.end()) {
        // Back at a page: the address it waited for, or wherever the user went meanwhile.
        if (is_web_address(url)) log_line(app, "Seite wieder erreichbar: " + log_form(url));
        app.recovery.unreachable.erase(found);
    }
    // A web page loaded in the main window has left the setup page and its offline step.
    if (label == MAIN_WINDOW && is_web_address(url)) app.recovery.offline_message.reset();
    keep_timer(app, app.recovery);
}

bool is_quiet_retry(App& app, std::string_view label, const Url& url, bool loaded)
{
    std::lock_guard lock(app.recovery.mutex);
    const auto found = app.recovery.unreachable.find(label);
    if (found == app.recovery.unreachable.end()) return false;
    if (is_trouble_page(url)) return true;
    return !loaded && log_form(url) == found->second;
}

bool note_offline_step(App& app, const std::optional<std::string>& message)
{
    std::lock_guard lock(app.recovery.mutex);
    const bool same = message && app.recovery.offline_message == message;
    app.recovery.offline_message = message;
    keep_timer(app, app.recovery);
    return same;
}

}  // namespace solvane
