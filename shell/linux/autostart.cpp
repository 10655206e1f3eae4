/*
 * Turns login start on and off by writing or removing a desktop entry in the autostart directory,
 * and reads that entry back to tell whether it is in force. The three platform functions derive
 * the same path from the config directory and the identifier, so both must stay the same between
 * calls or an earlier entry is not found. The file is the only state: nothing is cached, and
 * changes made to it by other programs count at the next query.
 */
#include "shell/linux/autostart.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/file_io.h"
#include "shell/linux/link_scheme.h"

namespace solvane {

namespace {

// An autostart entry is a few lines; anything much larger is not ours.
constexpr std::size_t MAX_ENTRY_BYTES = 1 << 20;

// Carriage returns go as well, so a file with CRLF line ends reads the same. Text of nothing but
// blanks gives an empty string.
std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// An argument of the Exec key: quoted when it holds anything the key treats specially.
std::string exec_argument(std::string_view argument)
{
    // An empty argument needs quoting too, or it would vanish between the spaces. "--hidden"
    // passes unchanged, while "--mode=tray" is quoted because of its equals sign.
    if (!argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string_view::npos)
        return std::string(argument);
    return desktop_exec_value(std::string(argument), "");
}

}  // namespace

std::filesystem::path autostart_file(const AutostartEntry& entry)
{
    return entry.config_home / "autostart" / (entry.identifier + ".desktop");
}

std::string autostart_desktop_entry(const AutostartEntry& entry)
{
    std::string arguments;
    for (const auto& argument : entry.arguments) {
        if (!arguments.empty()) arguments += ' ';
        arguments += exec_argument(argument);
    }
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + entry.name + "\n";
    if (!entry.comment.empty()) text += "Comment=" + entry.comment + "\n";
    text += "Exec=" + desktop_exec_value(entry.program, arguments) + "\n";
    if (!entry.icon_name.empty()) text += "Icon=" + entry.icon_name + "\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

// Enabled unless the main group says otherwise: missing keys, or an empty text, give true. One
// disabling key is enough, whatever the other says.
bool autostart_text_enabled(std::string_view text)
{
    std::istringstream in{std::string(text)};
    bool in_main_group = false;
    for (std::string line; std::getline(in, line);) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        if (trimmed.front() == '[') {
            // Any other group header turns this off again, so a Hidden key under an action's group
            // has no effect.
            in_main_group = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) continue;
        // Split at the first equals sign and trimmed on both sides: "Hidden = true" gives "Hidden"
        // and "true".
        const std::string key = trim(std::string_view(trimmed).substr(0, equals));
        const std::string value = trim(std::string_view(trimmed).substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

expected<void, std::string> platform::enable_autostart(const AutostartEntry& entry)
{
    // The new text has no Hidden key and sets the GNOME key to true, so enabling also overrides an
    // entry that was switched off by hand.
    auto written = replace_file(autostart_file(entry), autostart_desktop_entry(entry));
    if (!written) return unexpected(written.error().path.string() + ": " + written.error().reason);
    return {};
}

expected<void, std::string> platform::disable_autostart(const AutostartEntry& entry)
{
    std::error_code error;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(autostart_file(entry), error);
    if (error) return unexpected(autostart_file(entry).string() + ": " + error.message());
    return {};
}

expected<bool, std::string> platform::autostart_enabled(const AutostartEntry& entry)
{
    const auto file = autostart_file(entry);
    const auto text = read_regular_file(file, MAX_ENTRY_BYTES);
    if (text) return autostart_text_enabled(*text);
    switch (text.error()) {
    // No file is the ordinary "off" answer; the other read failures are errors, since the state is
    // then unknown.
    case ReadError::Missing: return false;
    case ReadError::NotRegular: return unexpected(file.string() + ": not a regular file");
    case ReadError::TooLarge: return unexpected(file.string() + ": too large");
    case ReadError::Failed: break;
    }
    return unexpected(file.string() + ": read failed");
}

}  // namespace solvane
