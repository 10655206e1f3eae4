#include "app/config.h"

#include <cstdio>
#include <string>

#include "app/browsing.h"
#include "app/start_failure.h"
#include "core/address.h"
#include "core/navigation.h"
#include "core/signin.h"
#include "core/version.h"
#include "ui/built_in_files.h"

namespace solvane {

std::string page_security_policy()
{
    // Images may come from the business's cockpit (its logo); the command bridge
    // is a script message channel, not a network request, so nothing else connects.
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' https://*." +
           std::string(SERVICE_DOMAIN) +
           "; connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

PlacementSettings placement_settings(const std::filesystem::path& config_home)
{
    PlacementSettings settings;
    settings.folder = config_home / APP_IDENTIFIER;
    settings.file_name = PLACEMENT_FILE_NAME;
    settings.flags = PLACEMENT_FLAGS;
    return settings;
}

ShellConfig build_config()
{
    ShellConfig config;
    config.display_name = APP_DISPLAY_NAME;
    config.version = APP_VERSION;
    config.identifier = APP_IDENTIFIER;
    config.description = APP_DESCRIPTION;
    config.page_security_policy = page_security_policy();
    config.built_in_files = built_in_files();
    config.link_schemes = {std::string(RETURN_LINK_SCHEME)};
    config.built_in_origin = {std::string(ASSET_SCHEME), std::string(ASSET_SCHEME_HOST)};
    // The setup page's side of this contract is ui/setup.js.
    config.bridge = {"solvane", "solvane:invoke", "solvane:reply"};
    config.texts = {
        .command_refused = "Diese Seite darf keine Befehle aufrufen.",
        .command_invalid = "Ungültiger Befehl",
        .command_unknown = "Unbekannter Befehl: ",
        .command_failed = "Der Befehl ist fehlgeschlagen.",
        .command_unanswered = "Der Befehl wurde ohne Antwort beendet.",
        .arguments_invalid = "Ungültige Argumente",
        .answer_invalid = "Ungültige Antwort",
        .answer_unrepresentable = "Antwort nicht darstellbar",
        .not_found = "Nicht gefunden\n",
        .no_display = "keine grafische Oberfläche erreichbar",
        .unknown_error = "unbekannter Fehler",
        .no_worker_thread = std::string(APP_DISPLAY_NAME) + ": kein Thread für eine Aufgabe verfügbar",
        .find_bar = find_bar_texts(),
        .notification_action = "Anzeigen",
        .note_close = "Schließen",
    };
    // The cockpit's text fields; the setup page's address field opts out (spellcheck="false").
    config.spell_checking_languages = {"de_DE"};
    // German first on every machine: a C or English locale must not ask the cockpit in another language.
    config.page_languages = {"de-DE", "de"};
    config.start_failed = report_start_failure;
    // The icon theme knows the icon by the program's identifier (the packaged hicolor files).
    config.icon_name = APP_IDENTIFIER;
    for (const auto& file : program_icon_files()) {
        int size = 0;
        if (std::sscanf(std::string(file.path).c_str(), "/icon-%d.png", &size) == 1 && size > 0)
            config.icon_images.push_back(IconImage{size, file.bytes});
    }
    return config;
}

}  // namespace solvane
