/*
 * Turns the setup page's calls into tasks that find, check, store and open a cockpit, and answers
 * each with JSON or a German sentence. `dispatch_command` checks the arguments on the caller's
 * thread and spawns the work. `resume` starts from the preset and the stored address, while
 * `check_address` and `connect` start from typed input. Opening follows a fixed order: the
 * cockpit's info, the required-update check, storing, then the allow-list and the navigation. The
 * commands share the `App`, which must outlive every spawned task.
 */
#include "app/commands.h"

#include <memory>

#include "app/cockpit_info.h"
#include "app/early_info.h"
#include "app/event_log.h"
#include "app/notifications.h"
#include "app/settings.h"
#include "app/window.h"
#include "core/address.h"
#include "core/version.h"
#include "shell/shell.h"

namespace solvane {

namespace {

nlohmann::ordered_json state(std::string_view name)
{
    nlohmann::ordered_json result;
    result["state"] = name;
    return result;
}

nlohmann::ordered_json state(std::string_view name, std::string_view message)
{
    auto result = state(name);
    result["message"] = message;
    return result;
}

CommandResult fail(std::string_view message)
{
    // Copied into a string of its own, so the result may outlive the text the view points to.
    return unexpected(std::string(message));
}

// The page hides what would lead to another business.
nlohmann::ordered_json marked(App& app, nlohmann::ordered_json result)
{
    // The key is left out rather than set to false, so the page must read a missing "fixed" as
    // changeable.
    if (app.preset.business_fixed) result["fixed"] = true;
    return result;
}

// A fixed business lets no command set up another cockpit, whoever calls it.
bool refused_by_preset(App& app, const Url& cockpit_address)
{
    // Entering the fixed cockpit's own address again passes; only a different one is refused.
    const auto fixed = fixed_cockpit(app.preset, load_stored_address(app.shell));
    return fixed && *fixed != cockpit_address;
}

}  // namespace

std::string preset_unusable_message(std::string_view reason)
{
    return "Die Voreinstellung Ihres Administrators nennt kein nutzbares Cockpit: " + std::string(reason);
}

CockpitPlan plan_start(App& app)
{
    const auto stored = load_stored(app.shell);
    // Settings that exist but name no cockpit count as Cleared; no settings at all, or settings
    // with a cockpit, give Unset. The plan can thus tell a removed cockpit from one never set.
    const auto choice = stored && !stored->cockpit ? StoredChoice::Cleared : StoredChoice::Unset;
    return plan_cockpit(app.preset, stored ? stored->cockpit : std::nullopt, choice);
}

void adopt_preset(App& app, const Url& cockpit_address)
{
    // Not stored: the preset is taken again at the next start, and the cockpit opens all the same.
    if (!save_settings(app.shell, Stored{cockpit_address.href()})) return;
    log_line(app, "Voreinstellung übernommen: " + log_form(cockpit_address));
}

std::string_view message(OpenError error)
{
    switch (error) {
    case OpenError::Internal: return MSG_INTERNAL;
    case OpenError::NoWindow: return MSG_NO_WINDOW;
    case OpenError::OpenFailed: return MSG_OPEN_FAILED;
    }
    // Reached only by a value outside the enum.
    return MSG_INTERNAL;
}

Url cockpit_start_url(const Url& cockpit_address, std::string_view cockpit_path)
{
    // A path that does not resolve is no error: the cockpit then opens at its plain address.
    if (auto url = parse_url(cockpit_path, &cockpit_address)) return *std::move(url);
    return cockpit_address;
}

expected<void, OpenError> open_cockpit(App& app, const Url& cockpit_address,
                                       const std::vector<std::string>& identity_origins, const Url& target)
{
    // The allow-list comes first, so that the navigation below already passes.
    if (!app.state.allowed.set_cockpit(cockpit_address, identity_origins)) return unexpected(OpenError::Internal);
    // The allow-list already holds the new cockpit when one of these two steps fails; nothing here
    // takes it back.
    const auto window = app.shell.window(MAIN_WINDOW);
    if (!window) return unexpected(OpenError::NoWindow);
    if (!window->navigate(target)) return unexpected(OpenError::OpenFailed);
    return {};
}

// Being offline, needing an update or having nothing set up are results with a "state", not
// errors. The error branch is left to a cockpit that answered but could not be opened.
CommandResult resume(App& app, bool automatic)
{
    constexpr std::string_view nothing_set_up = "Einrichtungsseite: noch kein Betrieb eingerichtet";
    const auto plan = plan_start(app);
    // Without an address no request is made; an unusable preset only adds its reason to the setup
    // state.
    if (!plan.address) {
        auto result = state("setup");
        if (plan.preset_error) {
            const std::string_view reason = message(*plan.preset_error);
            log_line(app, "Voreinstellung ungültig: " + std::string(reason));
            result["message"] = preset_unusable_message(reason);
        }
        log_line(app, nothing_set_up);
        return marked(app, std::move(result));
    }
    const Url& address = *plan.address;
    // The run's first resume takes the answer of the request started with the program.
    std::optional<InfoAnswer> early = app.early_info ? app.early_info->take_for_resume(address) : std::nullopt;
    // An early answer counts even when it is an error, so the address is not asked a second time.
    const auto info = early ? *std::move(early) : app.fetch_info(address);
    // Only NotACockpit sends a preset address back to setup. With NoConnection the same preset
    // falls through to the offline state, where a retry can still succeed.
    if (!info && plan.adopt && info.error() == InfoError::NotACockpit) {
        // The preset names an address, but no cockpit answers there: as a mistyped entry would.
        const std::string_view reason = message(info.error());
        log_line(app, "Voreinstellung ungültig: " + std::string(reason));
        log_line(app, nothing_set_up);
        auto result = state("setup");
        result["message"] = preset_unusable_message(reason);
        return marked(app, std::move(result));
    }
    if (!info) {
        // A retry of the page's own that fails the same way adds nothing to the log.
        const std::string text(message(info.error()));
        // The note must be the first operand: it is then recorded on a user's own retry too. Only
        // an automatic retry for which it returns true stays out of the log.
        if (!note_offline_step(app, text) || !automatic)
            log_line(app, "Cockpit " + log_form(address) + " nicht erreichbar: " + text);
        return marked(app, state("offline", text));
    }
    (void)note_offline_step(app, std::nullopt);
    // Returns before anything is stored or opened, so an outdated program leaves the settings as
    // they were.
    if (auto update = required_update_message(*info)) return marked(app, state("update", *update));

    // Comes after the answer and the update check, so a preset is not stored on the strength of
    // its address alone.
    if (plan.adopt) adopt_preset(app, address);
    log_line(app, "Cockpit " + log_form(address) + " wird geöffnet");
    remember_business(app, address, info->brand_name);
    // A link to a certain page wins over the start page the cockpit names.
    const Url target = plan.link ? *plan.link : cockpit_start_url(address, info->cockpit_path);
    const auto opened = open_cockpit(app, address, info->identity_origins, target);
    if (!opened) return fail(message(opened.error()));
    return marked(app, state("opening"));
}

// Stores and opens nothing. A required update is a field of the result here, whereas `connect`
// fails with the same sentence.
CommandResult check_address(App& app, std::string_view input)
{
    const auto parsed = parse_address(input);
    if (!parsed) return fail(message(parsed.error()));
    // Asked before the fetch, so a refused address causes no network request.
    if (refused_by_preset(app, parsed->address)) return fail(MSG_BUSINESS_FIXED);
    const auto info = app.fetch_info(parsed->address);
    if (!info) return fail(message(info.error()));

    nlohmann::ordered_json result;
    result["brand_name"] = info->brand_name;
    result["demo"] = info->demo;
    result["logo_url"] = nullptr;
    // "logo_url" stays null both when the cockpit names no logo and when its path does not
    // resolve.
    if (info->logo_path) {
        if (const auto logo = parse_url(*info->logo_path, &parsed->address)) result["logo_url"] = logo->href();
    }
    result["update"] = nullptr;
    if (auto update = required_update_message(*info)) result["update"] = *update;
    return result;
}

CommandResult connect(App& app, std::string_view input)
{
    const auto parsed = parse_address(input);
    if (!parsed) return fail(message(parsed.error()));
    const Url& address = parsed->address;
    if (refused_by_preset(app, address)) return fail(MSG_BUSINESS_FIXED);
    const auto info = app.fetch_info(address);
    if (!info) return fail(message(info.error()));
    if (auto update = required_update_message(*info)) return fail(*update);

    // Stored before opening: a failed save opens nothing, while a failed opening leaves the
    // address stored.
    const auto saved = save_settings(app.shell, Stored{address.href()});
    if (!saved) return fail(saved.error());

    const Url target = parsed->link ? *parsed->link : cockpit_start_url(address, info->cockpit_path);
    remember_business(app, address, info->brand_name);
    const auto opened = open_cockpit(app, address, info->identity_origins, target);
    if (!opened) return fail(message(opened.error()));
    return nlohmann::ordered_json(nullptr);
}

// An unknown name returns false without touching `reply`. Invalid input is answered at once on the
// caller's thread, yet counts as handled.
bool dispatch_command(App& app, std::string_view name, const nlohmann::json& args, CommandReply reply)
{
    std::function<CommandResult()> run;
    if (name == "resume") {
        // {"automatisch": true}: the page tries again by itself, not at the user's word.
        const bool automatic = args.is_object() && args.contains("automatisch") &&
                               args["automatisch"].is_boolean() && args["automatisch"].get<bool>();
        run = [&app, automatic] { return resume(app, automatic); };
    } else if (name == "check_address" || name == "connect") {
        // `find` gives `end()` on a value that is no object, so it may run before the type is
        // tested.
        const auto input = args.find("input");
        if (!args.is_object() || input == args.end() || !input->is_string()) {
            // The bridge refuses a call without a text `input` before any command runs.
            reply(fail("Ungültiger Aufruf von " + std::string(name) + ": „input“ muss ein Text sein."));
            return true;
        }
        // The task outlives `args`, so the closure owns the text that the command sees as a view.
        std::string text = input->get<std::string>();
        if (name == "check_address") {
            run = [&app, text = std::move(text)] { return check_address(app, text); };
        } else {
            run = [&app, text = std::move(text)] { return connect(app, text); };
        }
    } else {
        return false;
    }
    app.shell.spawn([run = std::move(run), reply = std::move(reply)] {
        // Starts as a failure, so a throwing command still leaves an answer for the single `reply`
        // below.
        CommandResult result = fail(MSG_INTERNAL);
        try {
            result = run();
        } catch (...) {
            // Nothing is thrown across a command; the page gets a sentence.
        }
        reply(std::move(result));
    });
    return true;
}

}  // namespace solvane
