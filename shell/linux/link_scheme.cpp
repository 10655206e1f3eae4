#include "shell/linux/link_scheme.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/file_io.h"
#include "core/utf8.h"

namespace solvane {

namespace {

// The user's list of default applications; one larger than this is not read, nor rewritten.
constexpr std::size_t MAX_MIMEAPPS_BYTES = 4 << 20;

std::string mime_type(std::string_view scheme)
{
    return "x-scheme-handler/" + std::string(scheme);
}

// The file a path ends at: a symlink (a dotfile set-up) is followed to its target,
// so the link stays and the target is what changes.
std::filesystem::path resolve_links(std::filesystem::path file)
{
    std::error_code ec;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(file, ec); ++hops) {
        const auto target = std::filesystem::read_symlink(file, ec);
        if (ec) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

// Replaces the file a path ends at; an existing file keeps its mode, a new one gets 0644.
expected<void, FileError> replace_at_target(const std::filesystem::path& path, std::string_view content)
{
    const auto file = resolve_links(path);
    struct stat info{};
    const unsigned mode = ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    return replace_file(file, content, {}, {}, mode);
}

}  // namespace

std::string desktop_exec_value(const std::filesystem::path& program, std::string_view arguments)
{
    // Inside a quoted argument ", `, $ and \ take a backslash; the value itself
    // then doubles every backslash, and a field code's % is written %%.
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    if (!arguments.empty()) quoted.append(" ").append(arguments);
    return quoted;
}

std::string link_desktop_entry(const std::filesystem::path& program, std::string_view display_name,
                               std::string_view comment, const std::vector<std::string>& schemes)
{
    std::string mime_types;
    for (const auto& scheme : schemes) mime_types += mime_type(scheme) + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(display_name) + "\n"
           "Comment=" + std::string(comment) + "\n"
           "Exec=" + desktop_exec_value(program, "%u") + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "StartupNotify=true\n"
           "MimeType=" + mime_types + "\n";
}

std::string with_default_handlers(std::string_view mimeapps, std::string_view desktop_id,
                                  const std::vector<std::string>& schemes)
{
    constexpr std::string_view defaults_group = "[Default Applications]";
    std::vector<std::string> lines;
    std::istringstream in{std::string(mimeapps)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // Drop our keys from the defaults group, wherever they stand, then add them at its top.
    std::vector<std::string> out;
    bool in_defaults = false, saw_defaults = false;
    for (const auto& line : lines) {
        if (!line.empty() && line.front() == '[') {
            in_defaults = line == defaults_group;
            out.push_back(line);
            if (in_defaults) {
                saw_defaults = true;
                for (const auto& scheme : schemes) out.push_back(mime_type(scheme) + "=" + std::string(desktop_id) + ";");
            }
            continue;
        }
        if (in_defaults) {
            const auto key = line.substr(0, line.find('='));
            bool ours = false;
            for (const auto& scheme : schemes) ours = ours || key == mime_type(scheme);
            if (ours) continue;
        }
        out.push_back(line);
    }
    if (!saw_defaults) {
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        out.emplace_back(defaults_group);
        for (const auto& scheme : schemes) out.push_back(mime_type(scheme) + "=" + std::string(desktop_id) + ";");
    }
    std::string text;
    for (const auto& line : out) text += line + "\n";
    return text;
}

namespace {

expected<void, FileError> make_default(const std::filesystem::path& config_home, std::string_view desktop_id,
                                       const std::vector<std::string>& schemes)
{
    const auto mimeapps = config_home / "mimeapps.list";
    std::string current;
    if (auto text = read_regular_file(mimeapps, MAX_MIMEAPPS_BYTES)) {
        current = std::move(*text);
    } else if (text.error() != ReadError::Missing) {
        // Never overwritten when unreadable: it holds the user's other default applications.
        return unexpected(FileError{FileStep::Read, mimeapps, {}});
    }
    return replace_at_target(mimeapps, with_default_handlers(current, desktop_id, schemes));
}

}  // namespace

std::optional<std::filesystem::path> packaged_desktop_entry(const std::filesystem::path& program,
                                                            std::string_view identifier)
{
    if (program.parent_path().filename() != "bin") return std::nullopt;
    auto entry = program.parent_path().parent_path() / "share/applications" / (std::string(identifier) + ".desktop");
    std::error_code error;
    if (!std::filesystem::is_regular_file(entry, error)) return std::nullopt;
    return entry;
}

expected<void, FileError> register_packaged_link_schemes(const std::filesystem::path& data_home,
                                                         const std::filesystem::path& config_home,
                                                         std::string_view identifier,
                                                         const std::vector<std::string>& schemes)
{
    const std::string desktop_id = std::string(identifier) + ".desktop";
    const auto left_over = data_home / "applications" / desktop_id;  // left by a run from a build tree
    std::error_code error;
    std::filesystem::remove(left_over, error);
    if (error) return unexpected(FileError{FileStep::Rename, left_over, error.message()});
    return make_default(config_home, desktop_id, schemes);
}

expected<void, FileError> register_link_schemes(const std::filesystem::path& data_home,
                                                  const std::filesystem::path& config_home,
                                                  const std::filesystem::path& program, std::string_view identifier,
                                                  std::string_view display_name, std::string_view comment,
                                                  const std::vector<std::string>& schemes)
{
    // A line break in the path would end the Exec line and start a line of its own choosing.
    if (!utf8::is_one_line_text(program.string())) return unexpected(FileError{FileStep::CheckProgramPath, program, {}});
    const std::string desktop_id = std::string(identifier) + ".desktop";
    if (auto written = replace_at_target(data_home / "applications" / desktop_id,
                                    link_desktop_entry(program, display_name, comment, schemes));
        !written) {
        return written;
    }
    return make_default(config_home, desktop_id, schemes);
}

}  // namespace solvane
